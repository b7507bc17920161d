/*
 * Turns the helper's plain PDF text into marked text: text without a form feed gets one body mark,
 * and otherwise each form-feed piece is numbered as a page, with blank pages skipped but still
 * counted.
 */
#include "evidence/extracted_text.hpp"
#include "evidence/pdf_text.hpp"
#include "core/unicode.hpp"

namespace quorvellin::evidence {

Result<std::string> mark_pdf_text(std::string_view plain) {
  // Blank or whitespace-only input fails with kPdfNoText rather than producing a mark with nothing
  // under it.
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
    // The number grows for blank pieces too, so "a\f\fb" gives marks for pages 1 and 3 and none
    // for page 2.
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
