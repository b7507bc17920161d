/*
 * Imports one file as evidence for a student. Both entry points validate the ids, timestamp and
 * scope and bound the content size, then share store_and_record. That cleans the display name from
 * a possibly Windows-style path, detects the type, publishes the file and records it under a
 * digest-based id. It then extracts index text, refreshes the student's file index, and builds the
 * answer.
 */
#include "evidence/import_core.hpp"

#include <algorithm>
#include <limits>

#include "core/base64.hpp"
#include "core/helpers.hpp"
#include "evidence/image_type.hpp"
#include "evidence/text_extraction.hpp"
#include "core/unicode.hpp"
#include "workspace/folders.hpp"
#include "workspace_index/file_index.hpp"

// Uses the workspace area's folder names and the workspace index's refresh
// through their public headers.
namespace quorvellin::evidence {
namespace {

// The limit counts UTF-8 scalars, not bytes.
constexpr std::size_t kMaxNameScalars = 180;

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Drops the text up to and including the next separator (all of it without one).
std::string_view skip_component(std::string_view path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (is_separator(path[i])) return path.substr(i + 1);
  }
  return {};
}

// Matches "UNC" in any case followed by either separator.
bool starts_with_unc(std::string_view rest) {
  return rest.size() >= 4 && (rest[0] == 'U' || rest[0] == 'u') && (rest[1] == 'N' || rest[1] == 'n') &&
         (rest[2] == 'C' || rest[2] == 'c') && is_separator(rest[3]);
}

// The path after its prefix (drive, UNC share or device).
std::string_view strip_prefix(std::string_view path) {
  // "\\?\UNC\srv\sh\a.txt" gives "a.txt" and "\\?\C:\x" gives "\x". "\\srv\share\dir\f" drops
  // server and share to give "dir\f", a device path "\\.\COM1\x" drops one component, and "C:f"
  // gives "f".
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    std::string_view rest = path.substr(2);
    if (rest.size() >= 2 && (rest[0] == '?' || rest[0] == '.') && is_separator(rest[1])) {
      rest.remove_prefix(2);
      if (starts_with_unc(rest)) return skip_component(skip_component(rest.substr(4)));
      if (rest.size() >= 2 && is_ascii_alpha(rest[0]) && rest[1] == ':') return rest.substr(2);
      return skip_component(rest);
    }
    return skip_component(skip_component(rest));
  }
  if (path.size() >= 2 && is_ascii_alpha(path[0]) && path[1] == ':') return path.substr(2);
  return path;
}

// The timestamp must be non-empty and at most kMaxImportedAtBytes; the scope check against the
// database runs last.
Status check_request(db::Pool& pool, const EvidenceImportTarget& target) {
  QV_CHECK(validate_identifier(target.workspace_id, "workspace id"));
  QV_CHECK(validate_identifier(target.student_id, "student id"));
  if (target.imported_at.empty() || target.imported_at.size() > kMaxImportedAtBytes) {
    return fail("invalid import timestamp");
  }
  return check_evidence_scope(pool, target.workspace_id, target.student_id);
}

// Steps after the content is known to be 1 byte to 20 MiB: name, type,
// storing, recording, extraction, index, answer. `base64` is the content's
// canonical Base64 when the caller has it already.
Result<ImportedLocalEvidence> store_and_record(db::Pool& pool, const EvidenceImportTarget& target,
                                               std::string_view display_name, std::string content,
                                               std::optional<std::string> base64) {
  // The cleaned name, not the display name, feeds type detection, so its extension is the one
  // matched.
  std::string name = QV_TRY(clean_evidence_name(display_name));
  const DetectedImportType type = QV_TRY(detect_import_type(name, content));
  // Images have a tighter byte limit than other material.
  if (type.kind == "image" && content.size() > kMaxImageEvidenceBytes) return fail("单张图片必须在 8 MiB 以内");
  const std::string digest = sha256_hex(content);
  // The id depends on workspace, student and digest, so the same content imported twice for one
  // student gets the same id.
  const std::string id = evidence_id(target.workspace_id, target.student_id, digest);
  const PublishedEvidence stored =
      QV_TRY(publish_evidence_file(target.student_folder, target.label, content, digest, type.extension));
  QV_CHECK(record_evidence_import(
      pool, {id, std::string(target.workspace_id), std::string(target.student_id), name, type.mediaType, digest,
             static_cast<std::int64_t>(content.size()), stored.relative_path, std::string(target.imported_at)}));
  // Extraction yields a status rather than an error, so an unreadable document still imports; it
  // runs after recording so the row exists.
  ExtractionResult extracted = extract_index_text(stored.path, type.extension, content.size());
  // The index is refreshed after publishing so the new file is included.
  QV_CHECK(workspace_index::refresh_student_file_index(pool, target.workspace_id, target.student_id,
                                                        target.student_folder));

  ImportedLocalEvidence answer;
  // Only images and audio echo their content, reusing the caller's Base64 when given instead of
  // encoding again.
  const bool carries_content = type.kind == "image" || type.kind == "audio";
  // Every kind other than image, audio included, is presented as "document".
  answer.evidence = {id, std::move(name), type.kind == "image" ? "image" : "document", true, content_ref(digest)};
  answer.mediaType = type.mediaType;
  if (carries_content) answer.dataBase64 = base64 ? std::move(*base64) : base64_encode(content);
  // Extracted text is returned only with a text status and some non-blank content.
  if (extracted.status == ExtractionStatus::Text && !unicode::trim_white_space(extracted.text).empty()) {
    answer.extractedText = std::move(extracted.text);
  }
  answer.extractionStatus = std::string(extraction_status_text(extracted.status));
  answer.sha256 = digest;
  answer.byteLength = content.size();
  answer.importedAt = std::string(target.imported_at);
  answer.storedRelativePath = stored.relative_path;
  return answer;
}

}  // namespace

// Takes the last component that is neither empty nor ".", splitting on both separators: "a/b/./"
// gives "b". A path whose last such component is ".." gives nothing.
std::optional<std::string_view> windows_file_name(std::string_view path) {
  std::string_view rest = strip_prefix(path);
  std::optional<std::string_view> last;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::string_view part = rest.substr(0, end);
    if (!part.empty() && part != ".") last = part;
    // min keeps a final component without a trailing separator from overrunning the view.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

Result<std::string> clean_evidence_name(std::string_view display_name) {
  const auto file_name = windows_file_name(unicode::trim_white_space(display_name));
  // Falls back to kImportedLabel when the path yields no usable name; a failure from
  // student_directory_name is returned.
  std::string name = QV_TRY(workspace::student_directory_name(file_name ? *file_name : kImportedLabel));
  keep_first_scalars(name, kMaxNameScalars);
  return name;
}

void keep_first_scalars(std::string& text, std::size_t count) {
  std::size_t pos = 0;
  // Advances by at most count scalars and cuts there; shorter text stays as it is.
  for (std::size_t kept = 0; kept < count && pos < text.size(); ++kept) unicode::next_scalar(text, pos);
  text.resize(pos);
}

Result<ImportedLocalEvidence> import_evidence_file(db::Pool& pool, const EvidenceImportTarget& target,
                                                   std::string_view display_name, std::string data_base64) {
  QV_CHECK(check_request(pool, target));
  // The decoded size is estimated first, so oversized text is never decoded.
  const std::uint64_t length = data_base64.size();
  // Guards the multiplication by 3 below from overflowing.
  if (length > std::numeric_limits<std::uint64_t>::max() / 3) return fail(std::string(kEvidenceSizeText));
  // Decoded size is about three quarters of the encoded length, and padding makes it up to 2 bytes
  // less, hence the slack. "AA==" estimates 3 and decodes to 1; a 1-character input estimates 0
  // and is refused. The exact size is checked after decoding.
  const std::uint64_t estimate = 3 * length / 4;
  if (estimate < 1 || estimate > kMaxEvidenceBytes + 3) return fail(std::string(kEvidenceSizeText));
  auto content = base64_decode(data_base64);
  if (!content) return fail("资料内容不是有效的 Base64 数据");
  if (content->empty() || content->size() > kMaxEvidenceBytes) return fail(std::string(kEvidenceSizeText));
  // The request's Base64 is handed on for reuse in the answer.
  return store_and_record(pool, target, display_name, std::move(*content), std::move(data_base64));
}

Result<ImportedLocalEvidence> import_evidence_content(db::Pool& pool, const EvidenceImportTarget& target,
                                                      std::string_view display_name, std::string content) {
  QV_CHECK(check_request(pool, target));
  // Raw content gets the same bounds, and has no Base64 to pass on, so the answer encodes it when
  // needed.
  if (content.empty() || content.size() > kMaxEvidenceBytes) return fail(std::string(kEvidenceSizeText));
  return store_and_record(pool, target, display_name, std::move(content), std::nullopt);
}

}  // namespace quorvellin::evidence
