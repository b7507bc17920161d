// Resolves the student's folder through the workspace area (workspace/folders.hpp).
#include "workspace_index/student_index.hpp"

#include <string>

#include "db/pool.hpp"
#include "shell/app_context.hpp"
#include "workspace/folders.hpp"
#include "workspace_index/file_index.hpp"

namespace quorvellin::workspace_index {

Result<std::filesystem::path> refresh_index_of_student(shell::AppContext& app, std::string_view workspace_id,
                                                       std::string_view student_id, std::string_view missing_student) {
  db::Pool& pool = *app.database;
  // Binds student_id then workspace_id in placeholder order; a student of another workspace finds
  // no row and fails like a missing one.
  const auto student =
      QV_TRY(pool.fetch_optional("SELECT display_name FROM students WHERE id = ? AND workspace_id = ?", student_id,
                                 workspace_id));
  if (!student) return fail(std::string(missing_student));
  const auto display_name = QV_TRY(student->get<std::string>(0));
  // The folder comes from the stored display name, not from the student id.
  const auto folder = QV_TRY(workspace::canonical_student_folder(app, display_name));
  // Refreshing before returning lets search and reading work on an up-to-date index.
  QV_CHECK(refresh_student_file_index(pool, workspace_id, student_id, folder));
  return folder;
}

}  // namespace quorvellin::workspace_index
