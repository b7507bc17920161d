/*
 * Exports a checked lesson as a standalone HTML page in the student's folder.
 * export_interactive_lesson validates the three identifiers, renders the page and checks its size
 * before any database query. It then confirms the artifact belongs to the given workspace and
 * student, looks up the student's display name and the workspace root, and passes the page to
 * write_lesson_file. That function answers both a workspace-relative path for the reply and an
 * absolute path for opening. Each step returns its first failure through QV_TRY or QV_CHECK, so no
 * later step runs after a failed one, and the browser is opened only once the file is written.
 */
#include "exports/lesson_export.hpp"

#include "core/atomic_file.hpp"
#include "core/helpers.hpp"
#include "db/pool.hpp"
#include "exports/lesson_page.hpp"
#include "exports/output_folders.hpp"
#include "platform/opener.hpp"
#include "shell/app_context.hpp"
#include "workspace/folders.hpp"

namespace quorvellin::exports {

Result<WrittenFile> write_lesson_file(const std::filesystem::path& root, std::string_view display_name,
                                      std::string_view title, std::string_view artifact_id, std::string_view page) {
  // The folder, the title part and the id part can each fail; QV_TRY returns that failure before
  // anything is written.
  const std::filesystem::path folder = QV_TRY(student_export_folder(root, display_name, kLessonFolder));
  const std::string title_part = QV_TRY(file_name_part(title, 60));
  // The title and the artifact id are shortened separately, so a long title cannot push the id out
  // of the name. The ".html" suffix, with its leading hyphen, is passed apart from the title part.
  const std::string name = workspace::fitted_file_name(title_part, "-" + QV_TRY(file_name_part(artifact_id, 48)) + ".html");
  const std::filesystem::path target = folder / name;
  QV_CHECK(write_file_atomically(target, page, kExportErrorText));
  // The relative path is built from the fixed folder names and the final file name, not from the
  // absolute target, so it does not depend on where the workspace root lies.
  return WrittenFile{joined_path({kGeneratedFolder, kLessonFolder, name}), target};
}

Result<InteractiveLessonExportResult> export_interactive_lesson(const shell::AppContext& app, db::Pool& pool,
                                                                const InteractiveLessonExportRequest& request) {
  QV_CHECK(validate_identifier(request.workspaceId, "workspace id"));
  QV_CHECK(validate_identifier(request.studentId, "student id"));
  QV_CHECK(validate_identifier(request.artifactId, "artifact id"));
  // Rendering runs the full lesson check, so a malformed lesson or an oversized page fails before
  // the database is touched.
  const std::string page = QV_TRY(render_interactive_lesson(request.lesson));
  QV_CHECK(check_lesson_page_size(page));

  const db::Row scope = QV_TRY(pool.fetch_one("SELECT COUNT(*) FROM artifacts WHERE id = ? AND workspace_id = ? AND student_id = ?",
                                              request.artifactId, request.workspaceId, request.studentId));
  // The count must be exactly 1. A count of 0 means the artifact does not exist or belongs to
  // another workspace or student.
  if (QV_TRY(scope.get<std::int64_t>(0)) != 1) return fail("interactive lesson artifact is outside the active scope");
  const std::string display_name = QV_TRY(student_display_name(pool, request.workspaceId, request.studentId,
                                                               "interactive lesson student space does not exist"));
  const std::filesystem::path root = QV_TRY(existing_workspace_root(app, kNoWorkspaceText, kWorkspaceUnavailableText));

  const WrittenFile written = QV_TRY(write_lesson_file(root, display_name, request.title, request.artifactId, page));
  // An absent openInBrowser means no opening. If opening fails, the whole call fails even though
  // the file is already saved.
  const bool open = request.openInBrowser.value_or(false);
  if (open) QV_CHECK(platform::open_local_path(app.validation_mode, written.absolute_path, kExportErrorText));
  return InteractiveLessonExportResult{true, workspace::path_text(written.relative_path), open};
}

}  // namespace quorvellin::exports
