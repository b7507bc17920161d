#include "evidence/pdf_text.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <climits>
#include <memory>

#include "core/unicode.hpp"

namespace quorvellin::evidence {
namespace {

void ignore_library_message(const std::string&, void*) {}

}  // namespace

Status read_pdf_pages(std::string_view bytes, const std::function<void(std::size_t)>& on_count,
                      const std::function<bool(std::string_view)>& on_page) {
  // The library reports problems on standard error unless told otherwise.
  poppler::set_debug_error_function(ignore_library_message, nullptr);
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return fail("PDF 文件过大");
  const std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!document) return fail("无法解析 PDF 文件");
  if (document->is_locked()) return fail("PDF 文件已加密");
  const int pages = document->pages();
  on_count(static_cast<std::size_t>(pages < 0 ? 0 : pages));
  for (int index = 0; index < pages; ++index) {
    const std::unique_ptr<poppler::page> page(document->create_page(index));
    if (!page) return fail("无法读取 PDF 页面");
    const poppler::byte_array utf8 = page->text().to_utf8();
    std::string_view page_text(utf8.data(), utf8.size());
    // The library ends each page's text with its own form feed; pages are
    // separated by exactly one when they are joined.
    while (page_text.ends_with('\f')) page_text.remove_suffix(1);
    if (!unicode::is_valid_utf8(page_text)) return fail("PDF 文字不是有效的 UTF-8");
    if (!on_page(page_text)) break;
  }
  return {};
}

}  // namespace quorvellin::evidence
