#pragma once
// PDF text: the document's plain text, cut at form feeds into pages, each
// page behind its mark.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quorvellin::evidence {

inline constexpr std::string_view kPdfNoText = "PDF 中没有可直接提取的文字";

// The plain text of a whole document in memory, pages joined by form feeds.
// Runs the PDF library in the calling process: callers outside the helper
// process use extract_pdf_text (text_extraction.hpp).
Result<std::string> pdf_plain_text(std::string_view document);

// Marks plain text by its form-feed pieces: "[PDF 正文]" for one piece,
// "[PDF 第 N 页]" before each non-blank piece otherwise.
Result<std::string> mark_pdf_text(std::string_view plain);

}  // namespace quorvellin::evidence
