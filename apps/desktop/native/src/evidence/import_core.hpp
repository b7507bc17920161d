#pragma once
// The evidence import core: one piece of material (a name and its content)
// checked, classified, stored in the student's inbox under its digest,
// recorded once per content, extracted and indexed. The remote import passes
// Base64 from the request; the local imports pass the bytes they read, which
// skips an encoding round trip that could not change the outcome.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "core/result.hpp"
#include "evidence/publish.hpp"

namespace quorvellin::db {
class Pool;
}

namespace quorvellin::evidence {

inline constexpr std::uint64_t kMaxEvidenceBytes = 20'971'520;
inline constexpr std::uint64_t kMaxImageEvidenceBytes = 8'388'608;
inline constexpr std::size_t kMaxImportedAtBytes = 64;
inline constexpr std::string_view kEvidenceSizeText = "单个资料必须在 20 MiB 以内";

struct ImportedLocalEvidence {
  EvidenceDescriptor evidence;
  std::string mediaType;
  std::optional<std::string> dataBase64;     // images and audio
  std::optional<std::string> extractedText;  // status "text" and not blank
  std::string extractionStatus;
  std::string sha256;
  std::uint64_t byteLength = 0;
  std::string importedAt;
  std::string storedRelativePath;
};

// Where and for whom the material is imported.
struct EvidenceImportTarget {
  std::string_view workspace_id;
  std::string_view student_id;
  std::string_view imported_at;
  std::filesystem::path student_folder;  // absolute; created by the caller
  std::string_view label;                // kWeChatLabel or kImportedLabel
};

// Content in standard Base64, checked before and after decoding.
Result<ImportedLocalEvidence> import_evidence_file(db::Pool& pool, const EvidenceImportTarget& target,
                                                   std::string_view display_name, std::string data_base64);
// Content already in memory; the same checks and answers.
Result<ImportedLocalEvidence> import_evidence_content(db::Pool& pool, const EvidenceImportTarget& target,
                                                      std::string_view display_name, std::string content);

// The last component of a path read the Windows way: '/' and '\' separate;
// a drive ("C:"), a UNC share ("\\server\share") or a device prefix
// ("\\?\…", "\\.\…", "\\?\UNC\server\share") is no component; "." is skipped.
// Nothing for an empty path, a prefix or root alone, and a path ending in "..".
std::optional<std::string_view> windows_file_name(std::string_view path);

// Cuts UTF-8 text after its first `count` characters.
void keep_first_scalars(std::string& text, std::size_t count);

// The display name as stored: trimmed, its last path component ("导入资料"
// without one), cleaned like a folder name, cut to 180 characters.
Result<std::string> clean_evidence_name(std::string_view display_name);

}  // namespace quorvellin::evidence

template <>
struct quorvellin::json::Record<quorvellin::evidence::ImportedLocalEvidence> {
  using T = quorvellin::evidence::ImportedLocalEvidence;
  static constexpr std::string_view name = "ImportedLocalEvidence";
  static constexpr auto members = std::tuple{
      required("evidence", &T::evidence),
      required("mediaType", &T::mediaType),
      optional_or_null("dataBase64", &T::dataBase64),
      optional_or_null("extractedText", &T::extractedText),
      required("extractionStatus", &T::extractionStatus),
      required("sha256", &T::sha256),
      required("byteLength", &T::byteLength),
      required("importedAt", &T::importedAt),
      required("storedRelativePath", &T::storedRelativePath)};
};
