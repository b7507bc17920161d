// Uses the runs area's write_file_if_changed (runs/artifact_sync.hpp), shared
// with the artifact write-out, and the workspace's file-URL conversion
// (workspace/location.hpp).
#include "exports/answer_export.hpp"

#include "core/helpers.hpp"
#include "db/pool.hpp"
#include "exports/output_folders.hpp"
#include "platform/save_dialog.hpp"
#include "runs/artifact_sync.hpp"
#include "shell/app_context.hpp"
#include "workspace/folders.hpp"
#include "workspace/location.hpp"

namespace quorvellin::exports {

Result<std::string> proposed_document_name(std::string_view title) {
  // An error from either step propagates through QV_TRY, so a title that the name rule rejects
  // fails the export before any dialog opens.
  return workspace::fitted_file_name(QV_TRY(file_name_part(title, 72)), ".docx");
}

Result<AnswerDocumentExportResult> export_answer_document_docx(const shell::AppContext& app, db::Pool& pool,
                                                               const AnswerDocumentExportRequest& request) {
  QV_CHECK(validate_identifier(request.workspaceId, "workspace id"));
  QV_CHECK(validate_identifier(request.studentId, "student id"));
  QV_CHECK(validate_identifier(request.artifactId, "artifact id"));
  // The artifact must match this id, workspace and student all at once; any count other than 1
  // refuses the export.
  const db::Row scope = QV_TRY(pool.fetch_one("SELECT COUNT(*) FROM artifacts WHERE id = ? AND workspace_id = ? AND student_id = ?",
                                              request.artifactId, request.workspaceId, request.studentId));
  if (QV_TRY(scope.get<std::int64_t>(0)) != 1) return fail("要导出的成果不存在或不属于当前学生");

  // The document is checked and the package built before the dialog opens, so an invalid document
  // never asks the user for a location.
  const std::string package = QV_TRY(write_answer_document_docx(request.document));
  const platform::SaveDialogRequest dialog{
      "导出 Word 文档", QV_TRY(proposed_document_name(request.document.title)), {{"Word 文档", {"docx"}}}};
  const auto chosen = QV_TRY(platform::choose_save_location(app.validation_mode, dialog));
  // Cancelling is not an error: the result reports nothing saved and carries a null path.
  if (!chosen) return AnswerDocumentExportResult{false, std::nullopt};
  // The dialog may answer with a file URL instead of a path; the URL is converted first so both
  // cases reach the same write.
  const std::string path = chosen->is_url ? QV_TRY(workspace::file_url_to_path(chosen->text)) : chosen->text;
  QV_CHECK(runs::write_file_if_changed(std::filesystem::path(path), package, kExportErrorText));
  return AnswerDocumentExportResult{true, workspace::path_text(std::filesystem::path(path))};
}

}  // namespace quorvellin::exports
