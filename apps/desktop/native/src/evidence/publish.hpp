#pragma once
// How a piece of evidence is named, stored and recorded, shared by every
// import and by the phone upload:
//
//   const std::string digest = sha256_hex(content);
//   const auto stored = QV_TRY(publish_evidence_file(student_folder, kImportedLabel, content, digest, "pdf"));
//   QV_CHECK(record_evidence_import(pool, {evidence_id(ws, st, digest), ws, st, name, media_type, digest,
//                                          size, stored.relative_path, imported_at}));
//
// Uses the workspace area's public folder rules (workspace/folders.hpp).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "core/result.hpp"

namespace quorvellin::db {
class Pool;
}

namespace quorvellin::evidence {

inline constexpr std::string_view kInboxFolder = "00_收件箱";
inline constexpr std::string_view kImportedLabel = "导入资料";
inline constexpr std::string_view kWeChatLabel = "微信资料";

// "evidence-" and the first 24 hex digits of the SHA-256 of
// "<workspace>\n<student>\n<digest>": one content of one student, one id.
std::string evidence_id(std::string_view workspace_id, std::string_view student_id, std::string_view digest);
// "sha256-<digest>".
std::string content_ref(std::string_view digest);

struct EvidenceDescriptor {
  std::string id;
  std::string displayName;
  std::string kind;  // "image" or "document"
  bool immutable = true;
  std::string contentRef;
};

struct PublishedEvidence {
  std::filesystem::path path;  // below the student folder as given
  std::string relative_path;   // "00_收件箱/<label>/<digest>.<extension>", always with '/'
};

// Stores `content` as <student folder>/00_收件箱/<label>/<digest>.<extension>.
// The label passes through student_directory_name. Neither folder is
// followed when it is a link ("目录路径超出学习空间"). A new file is written to
// a hidden temporary file beside it, flushed and then linked to its name, so
// a final name never carries a partial file and two imports of one content at
// once both succeed. An existing entry of that name is never overwritten: the
// same bytes are a replay (nothing written); anything else, a link or a
// non-regular file included, is "stored evidence checksum mismatch". Other
// failures answer the system's text.
Result<PublishedEvidence> publish_evidence_file(const std::filesystem::path& student_folder, std::string_view label,
                                                std::string_view content, std::string_view digest,
                                                std::string_view extension);

// One row of evidence_imports.
struct EvidenceImportRow {
  std::string id;
  std::string workspace_id;
  std::string student_id;
  std::string display_name;
  std::string media_type;
  std::string sha256;
  std::int64_t byte_length = 0;
  std::string stored_rel_path;
  std::string imported_at;
};

// INSERT OR IGNORE: an existing row of the id or of the content keeps its
// values. Fails with the database's text.
Status record_evidence_import(db::Pool& pool, const EvidenceImportRow& row);

// The student must belong to the workspace ("evidence import scope does not
// exist"); fails with the database's text too.
Status check_evidence_scope(db::Pool& pool, std::string_view workspace_id, std::string_view student_id);

}  // namespace quorvellin::evidence

template <>
struct quorvellin::json::Record<quorvellin::evidence::EvidenceDescriptor> {
  using T = quorvellin::evidence::EvidenceDescriptor;
  static constexpr std::string_view name = "EvidenceDescriptor";
  static constexpr auto members =
      std::tuple{required("id", &T::id), required("displayName", &T::displayName), required("kind", &T::kind),
                 required("immutable", &T::immutable), required("contentRef", &T::contentRef)};
};
