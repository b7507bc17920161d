/*
 * Shared helpers that tell the exports where files go. They read the student's display name from
 * the database, check that the configured workspace root still exists, and cut file-name pieces to
 * a count of Unicode characters. student_export_folder builds root/student/generated/kind through
 * create_folder_inside. joined_path forms the '/'-separated relative paths the answers report.
 */
#include "exports/output_folders.hpp"

#include "core/unicode.hpp"
#include "db/pool.hpp"
#include "workspace/folders.hpp"
#include "workspace/location.hpp"

namespace quorvellin::exports {

Result<std::string> student_display_name(db::Pool& pool, std::string_view workspace_id, std::string_view student_id,
                                         std::string_view missing_text) {
  const auto row = QV_TRY(
      pool.fetch_optional("SELECT display_name FROM students WHERE id = ? AND workspace_id = ?", student_id, workspace_id));
  // No row for that id in that workspace gives the caller's text, not a database error.
  if (!row) return fail(std::string(missing_text));
  return row->get<std::string>(0);
}

Result<std::filesystem::path> existing_workspace_root(const shell::AppContext& app, std::string_view missing_text,
                                                      std::string_view unavailable_text) {
  const auto location = QV_TRY(workspace::load_workspace_location(app));
  if (!location) return fail(std::string(missing_text));
  std::filesystem::path root(location->rootPath);
  // A root that is configured but is no longer a directory gets its own text, separate from an
  // unset root.
  if (!workspace::is_existing_directory(root)) return fail(std::string(unavailable_text));
  return root;
}

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  // Steps by scalar values, not bytes. With count 2 and the text "aé b", pos stops after the 3
  // bytes of "aé", so a multi-byte character is never split. A count past the end keeps the whole
  // text.
  for (std::size_t kept = 0; kept < count && pos < text.size(); ++kept) unicode::next_scalar(text, pos);
  return std::string(text.substr(0, pos));
}

Result<std::string> file_name_part(std::string_view text, std::size_t count) {
  return first_characters(QV_TRY(workspace::student_directory_name(text)), count);
}

Result<std::filesystem::path> student_export_folder(const std::filesystem::path& root, std::string_view display_name,
                                                    std::string_view kind) {
  const std::string student = QV_TRY(workspace::student_directory_name(display_name));
  // Made level by level, so that a folder on the way that is a link leading
  // out of the workspace is refused instead of written through.
  QV_CHECK(workspace::create_folder_inside(root, {student, kGeneratedFolder, kind}, workspace::kFolderOutsideWorkspace,
                                           kExportErrorText));
  // The same folder-name rule made the folders above, so this path names the folder just created.
  return root / student / kGeneratedFolder / kind;
}

std::string joined_path(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto part : parts) {
    // A slash is added only once out is non-empty, so leading empty parts leave no stray '/'.
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

}  // namespace quorvellin::exports
