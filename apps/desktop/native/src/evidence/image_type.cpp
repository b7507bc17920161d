/*
 * Classifies imported material. Images are recognised by signature regardless of name. Other
 * material is matched by lower-cased extension against kImportRows, and each row then checks the
 * content: UTF-8 validity for text, leading bytes for the rest. Errors are the user-facing texts
 * returned unchanged by the import.
 */
#include "evidence/image_type.hpp"

#include <array>

#include "core/unicode.hpp"

namespace quorvellin::evidence {
namespace {

// Selects which content test a row's extension requires.
enum class Check { Text, Pdf, Zip, Wav, Mp3, M4a, Aac };

struct ImportRow {
  std::string_view extension;
  std::string_view media_type;
  std::string_view kind;
  Check check;
};

// Extensions are unique, so the first matching row decides.
constexpr std::array<ImportRow, 14> kImportRows = {{
    {"md", "text/markdown", "document", Check::Text},
    {"txt", "text/plain", "document", Check::Text},
    {"log", "text/plain", "document", Check::Text},
    {"json", "application/json", "document", Check::Text},
    {"csv", "text/csv", "document", Check::Text},
    {"tsv", "text/tab-separated-values", "document", Check::Text},
    {"pdf", "application/pdf", "document", Check::Pdf},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "document", Check::Zip},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation", "document", Check::Zip},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "document", Check::Zip},
    {"wav", "audio/wav", "audio", Check::Wav},
    {"mp3", "audio/mpeg", "audio", Check::Mp3},
    {"m4a", "audio/mp4", "audio", Check::M4a},
    {"aac", "audio/aac", "audio", Check::Aac},
}};

unsigned char byte_at(std::string_view content, std::size_t i) { return static_cast<unsigned char>(content[i]); }

// The size is checked before substr, so short content never reads past its end.
bool has_at(std::string_view content, std::size_t offset, std::string_view bytes) {
  return content.size() >= offset + bytes.size() && content.substr(offset, bytes.size()) == bytes;
}

// WAV needs "RIFF" at 0 and "WAVE" at 8, and M4A needs "ftyp" at offset 4 in at least 12 bytes.
// MP3 accepts an "ID3" start, or 0xFF followed by a byte of at least 0xE0. AAC needs 0xFF and a
// second byte equal to 0xF0 under mask 0xF6.
bool passes_magic(Check check, std::string_view c) {
  switch (check) {
    case Check::Pdf:
      return has_at(c, 0, "%PDF-");
    case Check::Zip:
      return has_at(c, 0, "PK");
    case Check::Wav:
      return c.size() >= 12 && has_at(c, 0, "RIFF") && has_at(c, 8, "WAVE");
    case Check::Mp3:
      if (has_at(c, 0, "ID3")) return true;
      return c.size() >= 2 && byte_at(c, 0) == 0xFF && byte_at(c, 1) >= 0xE0;
    case Check::M4a:
      return c.size() >= 12 && has_at(c, 4, "ftyp");
    case Check::Aac:
      return c.size() >= 2 && byte_at(c, 0) == 0xFF && (byte_at(c, 1) & 0xF6) == 0xF0;
    case Check::Text:
      return true;
  }
  // Reached only for a value outside the listed enumerators.
  return false;
}

// Text must be valid UTF-8, hold something besides white space, and contain no NUL byte.
Status check_text(std::string_view content) {
  if (!unicode::is_valid_utf8(content)) return fail("文字文件必须使用 UTF-8 编码");
  if (unicode::trim_white_space(content).empty() || content.find('\0') != std::string_view::npos) {
    return fail("文字文件没有可用内容");
  }
  return {};
}

}  // namespace

std::optional<ImageType> detect_image_type(std::string_view c) {
  // The shortest signature, JPEG's, is 3 bytes.
  if (c.size() < 3) return std::nullopt;
  if (has_at(c, 0, "\x89PNG\r\n\x1A\n")) return ImageType{"image/png", "png"};
  if (has_at(c, 0, "\xFF\xD8\xFF")) return ImageType{"image/jpeg", "jpg"};
  if (has_at(c, 0, "GIF87a") || has_at(c, 0, "GIF89a")) return ImageType{"image/gif", "gif"};
  if (c.size() >= 12 && has_at(c, 0, "RIFF") && has_at(c, 8, "WEBP")) return ImageType{"image/webp", "webp"};
  return std::nullopt;
}

Result<DetectedImportType> detect_import_type(std::string_view name, std::string_view content) {
  if (const auto image = detect_image_type(content)) {
    return DetectedImportType{"image", std::string(image->media_type), std::string(image->extension)};
  }
  // The extension follows the last dot, so "a.tar.gz" gives "gz". A name whose only dot is its
  // first character, such as ".md", is refused like a name without one.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return fail("资料缺少可识别的扩展名");
  std::string extension(name.substr(dot + 1));
  for (char& ch : extension) {
    // ASCII-only lowering: "Notes.TXT" matches the "txt" row.
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  for (const ImportRow& row : kImportRows) {
    if (row.extension != extension) continue;
    // Once the extension matches, a failed content check fails the import instead of trying other
    // rows.
    if (row.check == Check::Text) {
      QV_CHECK(check_text(content));
    } else if (!passes_magic(row.check, content)) {
      return fail("资料内容与扩展名不一致");
    }
    return DetectedImportType{std::string(row.kind), std::string(row.media_type), std::move(extension)};
  }
  return fail("当前支持图片、文字、PDF、Word、PPT、Excel 和常见音频文件");
}

}  // namespace quorvellin::evidence
