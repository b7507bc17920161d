/*
 * Resolves the folder an evidence command works in. It checks the configured location, then the
 * root on disk, then the student's row, and fails at each step with the caller's own texts before
 * answering the student's folder path. canonical_folder then resolves the links in a path that was
 * found.
 */
#include "evidence/student_target.hpp"

#include "db/pool.hpp"
#include "shell/app_context.hpp"
#include "workspace/folders.hpp"
#include "workspace/location.hpp"

// Uses the workspace area's location and folder rules through their public
// headers.
namespace quorvellin::evidence {
namespace fs = std::filesystem;

Result<fs::path> locate_student_folder(const shell::AppContext& app, std::string_view workspace_id,
                                       std::string_view student_id, const StudentTexts& texts, TreeCreation tree) {
  // An error while loading the location passes on unchanged; a location that loads but is empty
  // gets the caller's no_location text.
  const auto location = QV_TRY(workspace::load_workspace_location(app));
  if (!location) return fail(std::string(texts.no_location));
  const fs::path root(location->rootPath);
  if (!workspace::is_existing_directory(root)) return fail(std::string(texts.root_unavailable));
  if (!app.database) return fail("database is unavailable");
  const auto row = QV_TRY(app.database->fetch_optional(
      "SELECT display_name FROM students WHERE id = ? AND workspace_id = ?", student_id, workspace_id));
  if (!row) return fail(std::string(texts.no_student));
  const std::string display_name = QV_TRY(row->get<std::string>(0));
  // With Leave, only the path is computed, so the returned folder may not exist yet.
  if (tree == TreeCreation::Create) {
    QV_CHECK(workspace::ensure_student_workspace_tree(root, {{std::string(student_id), display_name}}));
  }
  return workspace::student_folder(root, display_name);
}

Result<fs::path> canonical_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path canonical = fs::canonical(folder, ec);
  // std::filesystem::canonical requires the path to exist, so a missing folder fails here with the
  // system's message.
  if (ec) return fail(ec.message());
  return canonical;
}

}  // namespace quorvellin::evidence
