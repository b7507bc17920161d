#include "evidence/pdf_text.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <climits>
#include <memory>

#include "evidence/extracted_text.hpp"
#include "core/unicode.hpp"

namespace quorvellin::evidence {
namespace {

void ignore_library_message(const std::string&, void*) {}

}  // namespace

Result<std::string> pdf_plain_text(std::string_view bytes) {
  // The library reports problems on standard error unless told otherwise.
  poppler::set_debug_error_function(ignore_library_message, nullptr);
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return fail("PDF 文件过大");
  const std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!document) return fail("无法解析 PDF 文件");
  if (document->is_locked()) return fail("PDF 文件已加密");
  std::string text;
  const int pages = document->pages();
  for (int index = 0; index < pages; ++index) {
    if (index > 0) text.push_back('\f');
    const std::unique_ptr<poppler::page> page(document->create_page(index));
    if (!page) return fail("无法读取 PDF 页面");
    const poppler::byte_array utf8 = page->text().to_utf8();
    std::string_view page_text(utf8.data(), utf8.size());
    // The library ends each page's text with its own form feed; pages are
    // separated by exactly one here.
    while (page_text.ends_with('\f')) page_text.remove_suffix(1);
    text.append(page_text);
  }
  if (!unicode::is_valid_utf8(text)) return fail("PDF 文字不是有效的 UTF-8");
  return text;
}

Result<std::string> mark_pdf_text(std::string_view plain) {
  if (unicode::trim_white_space(plain).empty()) return fail(std::string(kPdfNoText));
  std::string result;
  if (plain.find('\f') == std::string_view::npos) {
    append_extracted_text(result, "[PDF 正文]");
    append_extracted_text(result, plain);
    return result;
  }
  std::size_t number = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = plain.find('\f', start);
    const std::string_view piece = plain.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    ++number;
    if (!unicode::trim_white_space(piece).empty()) {
      append_extracted_text(result, "[PDF 第 " + std::to_string(number) + " 页]");
      append_extracted_text(result, piece);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return result;
}

}  // namespace quorvellin::evidence
