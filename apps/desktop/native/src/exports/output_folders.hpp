#pragma once
// Where the exports put their files, shared by the lesson, image and summary
// exports: the student's row, the configured workspace root, and file names
// made of request texts. Uses the workspace area's public layout and location
// (workspace/folders.hpp, workspace/location.hpp).
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/os_error.hpp"
#include "core/result.hpp"

namespace quorvellin::db {
class Pool;
}
namespace quorvellin::shell {
struct AppContext;
}

namespace quorvellin::exports {

inline constexpr std::string_view kGeneratedFolder = "90_生成产物";

// The display name of the student in the workspace; `missing_text` when there
// is no such row, the database's text when the query fails.
Result<std::string> student_display_name(db::Pool& pool, std::string_view workspace_id, std::string_view student_id,
                                         std::string_view missing_text);

// The configured workspace root, which must be an existing directory.
Result<std::filesystem::path> existing_workspace_root(const shell::AppContext& app, std::string_view missing_text,
                                                      std::string_view unavailable_text);

// The exports word an operating-system error with its code.
inline constexpr OsErrorText kExportErrorText = OsErrorText::MessageWithCode;

// The texts of the lesson and image exports.
inline constexpr std::string_view kNoWorkspaceText = "please configure the local learning workspace first";
inline constexpr std::string_view kWorkspaceUnavailableText = "the local learning workspace is unavailable";

// The first `count` characters (Unicode scalar values) of the text.
std::string first_characters(std::string_view text, std::size_t count);

// A request text as part of a file name: the student-folder rule
// (student_directory_name), then its first `count` characters.
Result<std::string> file_name_part(std::string_view text, std::size_t count);

// The folder below the student's folder for one kind of export
// (90_生成产物/<kind>), created with its missing parents; fails with
// "目录路径超出学习空间" when a folder on the way leads out of the root.
Result<std::filesystem::path> student_export_folder(const std::filesystem::path& root, std::string_view display_name,
                                                    std::string_view kind);

// Path components joined with "/" (the answers' relative paths).
std::string joined_path(std::initializer_list<std::string_view> parts);

}  // namespace quorvellin::exports
