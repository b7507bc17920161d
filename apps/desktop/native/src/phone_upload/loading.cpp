/*
 * Returns an image the phone sent in the current session as base64 evidence. The request's ids are
 * validated, the session must be the current one, and it must list the evidence id for the same
 * workspace and student. The database row is then fetched by all three ids. The file path is
 * rebuilt from the workspace root, the student's folder name and the row's relative path. The file
 * is read with a size bound, its SHA-256 compared with the row's, and its detected type compared
 * with the row's media type.
 */
#include "phone_upload/loading.hpp"

#include <fcntl.h>

#include <algorithm>

#include "core/base64.hpp"
#include "core/helpers.hpp"
#include "db/pool.hpp"
#include "evidence/bounded_file.hpp"
#include "evidence/image_type.hpp"
#include "phone_upload/session.hpp"
#include "phone_upload/upload.hpp"
#include "shell/app_context.hpp"
#include "workspace/folders.hpp"
#include "workspace/location.hpp"

// Uses the workspace area's location and folder names and the evidence
// area's bounded reads and type detection through their public headers.
namespace quorvellin::phone_upload {
namespace fs = std::filesystem;

namespace {

// This one text answers both a read that fails without a system error and a digest mismatch.
constexpr std::string_view kIntegrityText = "上传资料完整性校验失败";

// The components of a stored relative path ('/' and '\' separate); nothing
// for a root, a drive or share prefix, or a ".." component.
std::optional<std::vector<std::string>> plain_relative_components(std::string_view relative) {
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (relative.empty() || separator(relative.front())) return std::nullopt;
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = start;
    while (end < relative.size() && !separator(relative[end])) ++end;
    const std::string_view part = relative.substr(start, end - start);
    if (part == ".." || part.find(':') != part.npos) return std::nullopt;
    if (!part.empty() && part != ".") components.emplace_back(part);
    start = end + 1;
  }
  return components;
}

// The current session's state when its id is `session_id`.
Result<std::shared_ptr<PhoneUploadSessionState>> current_state(PhoneUploadManager& manager,
                                                               std::string_view session_id) {
  std::lock_guard lock(manager.mutex);
  if (!manager.current || manager.current->session_id != session_id) return fail(std::string(kSessionEndedText));
  return manager.current->state;
}

// Holds the state's upload lock while scanning the uploaded list. The request must also name the
// session's own workspace and student.
bool belongs_to_session(PhoneUploadSessionState& state, const LoadPhoneUploadedImageRequest& request) {
  std::lock_guard lock(state.uploaded_mutex);
  const bool listed = std::any_of(state.uploaded.begin(), state.uploaded.end(),
                                  [&](const PhoneUploadedImage& image) { return image.evidenceId == request.evidenceId; });
  return listed && state.workspace_id == request.workspaceId && state.student_id == request.studentId;
}

}  // namespace

Result<evidence::ImportedImageEvidence> load_phone_uploaded_image(shell::AppContext& app,
                                                                  const LoadPhoneUploadedImageRequest& request) {
  QV_CHECK(validate_identifier(request.workspaceId, "workspace id"));
  QV_CHECK(validate_identifier(request.studentId, "student id"));
  QV_CHECK(validate_identifier(request.evidenceId, "evidence id"));
  const auto state = QV_TRY(current_state(app.state<PhoneUploadManager>(), request.sessionId));
  if (!belongs_to_session(*state, request)) return fail("上传资料不属于当前学习空间");

  if (!app.database) return fail("database is unavailable");
  // The row must match the evidence id within the same workspace and student, not the evidence id
  // alone.
  const auto row = QV_TRY(app.database->fetch_optional(
      "SELECT display_name, media_type, sha256, byte_length, stored_rel_path, imported_at FROM evidence_imports "
      "WHERE id = ? AND workspace_id = ? AND student_id = ?",
      request.evidenceId, request.workspaceId, request.studentId));
  if (!row) return fail("上传资料不存在");
  std::string display_name = QV_TRY(row->get<std::string>(0));
  std::string media_type = QV_TRY(row->get<std::string>(1));
  std::string digest = QV_TRY(row->get<std::string>(2));
  const std::int64_t byte_length = QV_TRY(row->get<std::int64_t>(3));
  const std::string stored_rel_path = QV_TRY(row->get<std::string>(4));
  std::string imported_at = QV_TRY(row->get<std::string>(5));
  const auto components = plain_relative_components(stored_rel_path);
  if (!components) return fail("上传资料路径无效");

  const auto location = QV_TRY(workspace::load_workspace_location(app));
  if (!location) return fail("本地学习空间尚未设置");
  const auto student = QV_TRY(app.database->fetch_one(
      "SELECT display_name FROM students WHERE id = ? AND workspace_id = ?", request.studentId, request.workspaceId));
  const std::string student_name = QV_TRY(student.get<std::string>(0));
  // The folder is derived from the student's current display name, not from the directory stored
  // in the session state.
  fs::path file = fs::path(location->rootPath) / QV_TRY(workspace::student_directory_name(student_name));
  for (const auto& component : *components) file /= component;

  // At most one byte past the limit is read, and only from a regular file.
  auto content = evidence::read_bounded_at(AT_FDCWD, file, kMaxImageBytes, false);
  if (!content) {
    // System errors keep their own text; every other read problem is reported as an integrity
    // failure.
    if (content.error().problem == evidence::ReadProblem::System) return fail(std::move(content.error().text));
    return fail(std::string(kIntegrityText));
  }
  // The stored digest is compared as text with the hex SHA-256 of the bytes read, so an empty file
  // or any changed byte fails.
  if (content->empty() || sha256_hex(*content) != digest) return fail(std::string(kIntegrityText));
  const auto type = evidence::detect_image_type(*content);
  if (!type) return fail("上传资料不是支持的图片");
  // The type is detected from the bytes themselves and must equal the row's media type exactly.
  if (type->media_type != media_type) return fail("上传资料类型校验失败");

  evidence::ImportedImageEvidence answer;
  answer.evidence = {request.evidenceId, std::move(display_name), "image", true, evidence::content_ref(digest)};
  answer.mediaType = std::move(media_type);
  answer.dataBase64 = base64_encode(*content);
  answer.sha256 = std::move(digest);
  // The length reported is the row's, not the count of bytes read.
  answer.byteLength = static_cast<std::uint64_t>(byte_length);
  answer.importedAt = std::move(imported_at);
  return answer;
}

}  // namespace quorvellin::phone_upload
