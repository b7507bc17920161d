/*
 * Loads one previously imported audio file back for the page. It finds the student's folder
 * without creating it and looks up the import record by evidence, workspace and student id. It
 * then resolves the stored relative path inside that folder and reads the file with a size bound.
 * Only when the bytes match the recorded length and SHA-256 are they returned, base64-encoded,
 * with the record's fields.
 */
#include <fcntl.h>

#include "core/base64.hpp"
#include "core/helpers.hpp"
#include "db/pool.hpp"
#include "evidence/bounded_file.hpp"
#include "evidence/student_target.hpp"
#include "evidence/stored_evidence.hpp"
#include "shell/app_context.hpp"
#include "workspace/folders.hpp"

// Uses the workspace area's containment rule (workspace/folders.hpp).
namespace quorvellin::evidence {
namespace fs = std::filesystem;

namespace {

// One answer for every way the stored file can fail to match its record, other than a system read
// error.
constexpr std::string_view kIntegrityText = "原始音频完整性校验失败，请重新导入";

// The student's folder joined with a stored relative path in which '/' and '\'
// both separate; a path from the root replaces the folder.
fs::path join_stored_path(const fs::path& folder, std::string_view relative) {
  // Segments are split on either separator and empty ones are skipped. For example, folder /w/s
  // with "a\b//c.m4a" gives /w/s/a/b/c.m4a.
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  fs::path joined = !relative.empty() && separator(relative.front()) ? fs::path("/") : folder;
  std::size_t start = 0;
  // The <= lets the segment after the last separator be joined. Then start passes size and the
  // loop ends.
  while (start <= relative.size()) {
    std::size_t end = start;
    while (end < relative.size() && !separator(relative[end])) ++end;
    if (end > start) joined /= std::string(relative.substr(start, end - start));
    start = end + 1;
  }
  return joined;
}

}  // namespace

Result<ImportedLocalEvidence> load_imported_audio_evidence(const shell::AppContext& app,
                                                           const LoadImportedAudioEvidenceRequest& request) {
  // TreeCreation::Leave means loading never creates directories. A missing folder fails with the
  // second of the given texts.
  const fs::path folder = QV_TRY(locate_student_folder(
      app, request.workspaceId, request.studentId,
      {"请先设置本地学习空间，再恢复音频任务", "音频对应的学生空间不存在"}, TreeCreation::Leave));
  QV_CHECK(validate_identifier(request.workspaceId, "workspace id"));
  QV_CHECK(validate_identifier(request.studentId, "student id"));
  QV_CHECK(validate_identifier(request.evidenceId, "evidence id"));

  // The record must belong to the requesting workspace and student as well, so an evidence id of
  // another student finds no row.
  const auto row = QV_TRY(app.database->fetch_optional(
      "SELECT display_name, media_type, sha256, byte_length, stored_rel_path, imported_at\n"
      "         FROM evidence_imports\n"
      "         WHERE id = ? AND workspace_id = ? AND student_id = ?",
      request.evidenceId, request.workspaceId, request.studentId));
  if (!row) return fail("原始音频记录不存在，请重新导入该文件");
  std::string display_name = QV_TRY(row->get<std::string>(0));
  std::string media_type = QV_TRY(row->get<std::string>(1));
  std::string digest = QV_TRY(row->get<std::string>(2));
  const std::int64_t byte_length = QV_TRY(row->get<std::int64_t>(3));
  std::string stored_rel_path = QV_TRY(row->get<std::string>(4));
  std::string imported_at = QV_TRY(row->get<std::string>(5));
  // Only rows recorded with an audio/ media type are served here.
  if (!media_type.starts_with("audio/")) return fail("该资料不是可恢复的音频文件");

  std::error_code ec;
  // Both paths are canonical, so the containment test compares fully resolved paths. A stored path
  // whose .. segments or links lead out of the folder is refused.
  const fs::path canonical_folder = fs::canonical(folder, ec);
  if (ec) return fail(std::string(kRootUnavailableText));
  const fs::path file = fs::canonical(join_stored_path(folder, stored_rel_path), ec);
  if (ec) return fail("原始音频文件已移动或丢失，请重新导入");
  if (!workspace::path_is_inside(file, canonical_folder)) return fail("音频恢复路径超出当前学生空间");

  // The canonical path has no links left: one appearing now is not followed.
  auto content = read_bounded_at(AT_FDCWD, file, kMaxEvidenceBytes, false);
  // A file that is not regular or exceeds kMaxEvidenceBytes counts as an integrity failure. System
  // errors keep their own text.
  if (!content) {
    if (content.error().problem == ReadProblem::System) return fail(std::move(content.error().text));
    return fail(std::string(kIntegrityText));
  }
  // An empty file, a size differing from byte_length or a digest differing from the record all
  // give the integrity text.
  if (content->empty() || static_cast<std::int64_t>(content->size()) != byte_length ||
      sha256_hex(*content) != digest) {
    return fail(std::string(kIntegrityText));
  }

  ImportedLocalEvidence answer;
  answer.evidence = {request.evidenceId, std::move(display_name), "document", true, content_ref(digest)};
  answer.mediaType = std::move(media_type);
  answer.dataBase64 = base64_encode(*content);
  answer.extractionStatus = "unreadable";
  answer.sha256 = std::move(digest);
  answer.byteLength = content->size();
  answer.importedAt = std::move(imported_at);
  answer.storedRelativePath = std::move(stored_rel_path);
  return answer;
}

}  // namespace quorvellin::evidence
