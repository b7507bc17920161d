#pragma once
// PDF text: the document's plain text, cut at form feeds into pages, each
// page behind its mark.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quorvellin::evidence {

inline constexpr std::string_view kPdfNoText = "PDF 中没有可直接提取的文字";

// Reads the pages of a whole document in memory, in order: `on_count` first
// gets the number of pages, then `on_page` gets each page's text (valid
// UTF-8, without the library's closing form feed) and answers whether to go
// on. Runs the PDF library in the calling process: callers outside the
// helper process use extract_pdf_text (text_extraction.hpp).
Status read_pdf_pages(std::string_view document, const std::function<void(std::size_t)>& on_count,
                      const std::function<bool(std::string_view)>& on_page);

// Marks plain text by its form-feed pieces: "[PDF 正文]" for one piece,
// "[PDF 第 N 页]" before each non-blank piece otherwise. Needs no PDF library
// (pdf_marks.cpp), so the program itself marks what the helper read.
Result<std::string> mark_pdf_text(std::string_view plain);

}  // namespace quorvellin::evidence
