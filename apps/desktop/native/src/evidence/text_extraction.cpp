/*
 * Chooses a reader for a file by its extension and turns the reader's outcome into an
 * ExtractionResult. extract_index_text maps the extension to a kind and compares the given size
 * with that kind's limit before any reading. Plain text is read and checked as UTF-8 here. PDF and
 * image bytes are read here and sent to the helper process, and office files go to their own
 * extractor. Any reader failure becomes Unreadable, while an unknown extension or an oversized
 * file becomes TitleOnly without the file being opened.
 */
#include "evidence/text_extraction.hpp"

#include "evidence/bounded_file.hpp"
#include "evidence/extract_helper.hpp"
#include "evidence/office_text.hpp"
#include "core/unicode.hpp"

namespace quorvellin::evidence {

std::string_view extraction_status_text(ExtractionStatus status) {
  switch (status) {
    case ExtractionStatus::Text:
      return "text";
    case ExtractionStatus::TitleOnly:
      return "title_only";
    case ExtractionStatus::Unreadable:
      return "unreadable";
  }
  // This is reached only for a value outside the enum, and such a value reads as unreadable.
  return "unreadable";
}

std::optional<ExtractionKind> extraction_kind(std::string_view e) {
  // The match is exact, so "PDF" or ".pdf" have no kind and end as TitleOnly.
  if (e == "md" || e == "txt" || e == "csv" || e == "tsv" || e == "log" || e == "json") {
    return ExtractionKind::PlainText;
  }
  if (e == "pdf") return ExtractionKind::Pdf;
  if (e == "docx" || e == "pptx" || e == "xlsx") return ExtractionKind::Office;
  if (e == "png" || e == "jpg" || e == "jpeg" || e == "bmp" || e == "tif" || e == "tiff" || e == "webp") {
    return ExtractionKind::Image;
  }
  return std::nullopt;
}

std::uint64_t extraction_size_limit(ExtractionKind kind) {
  switch (kind) {
    case ExtractionKind::PlainText:
      return kPlainTextLimit;
    case ExtractionKind::Pdf:
      return kPdfLimit;
    case ExtractionKind::Office:
      return kOfficeFileLimit;
    case ExtractionKind::Image:
      return kImageLimit;
  }
  // Zero for an out-of-range kind makes any nonzero size TitleOnly.
  return 0;
}

Result<std::string> read_plain_text(const std::filesystem::path& path) {
  auto bytes = read_regular_file(path, kPlainTextLimit);
  // A read failure is returned unchanged; only bytes that were read successfully are checked.
  if (bytes && !unicode::is_valid_utf8(*bytes)) return fail("文件不是有效的 UTF-8 文本");
  return bytes;
}

Result<std::string> extract_pdf_text(const std::filesystem::path& path) {
  const auto document = read_regular_file(path, kPdfLimit);
  // Only the PDF job receives an explicit time limit; the image job below uses the call's default.
  return document ? run_helper_job(HelperJob::PdfText, *document, kPdfTimeLimit) : document;
}

Result<std::string> recognize_image_text(const std::filesystem::path& path) {
  const auto image = read_regular_file(path, kImageLimit);
  return image ? run_helper_job(HelperJob::ImageText, *image) : image;
}

ExtractionResult extract_index_text(const std::filesystem::path& path, std::string_view extension,
                                    std::uint64_t size_bytes) {
  const auto kind = extraction_kind(extension);
  // For example, a 3,145,728-byte "txt" exceeds kPlainTextLimit of 2,097,152 and is TitleOnly
  // without being read.
  if (!kind || size_bytes > extraction_size_limit(*kind)) return {{}, ExtractionStatus::TitleOnly};
  Result<std::string> text;
  switch (*kind) {
    case ExtractionKind::PlainText:
      text = read_plain_text(path);
      break;
    case ExtractionKind::Pdf:
      text = extract_pdf_text(path);
      break;
    case ExtractionKind::Office:
      text = extract_office_text(path, extension);
      break;
    case ExtractionKind::Image:
      text = recognize_image_text(path);
      break;
  }
  if (!text) return {{}, ExtractionStatus::Unreadable};
  return {std::move(*text), ExtractionStatus::Text};
}

}  // namespace quorvellin::evidence
