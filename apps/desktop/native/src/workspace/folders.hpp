#pragma once
// The layout of the learning workspace on disk: one folder per student below
// the workspace root, named after the student's display name, each holding the
// eleven numbered study folders. Every area that reaches a student's folder
// builds the path with these functions.
#include <array>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/os_error.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace quorvellin::shell {
struct AppContext;
}

namespace quorvellin::workspace {

// The numbered study folders of every student, in creation order. They are
// also the only folders that directory grants and the folder commands accept.
inline constexpr std::array<std::string_view, 11> kStudentWorkspaceFolders = {
    "00_收件箱",     "01_学生档案",   "02_学习",       "03_考试与错题",
    "04_学习方法诊断与提升",          "05_计划与复盘", "06_状态与生活",
    "07_家校沟通",   "08_选科与未来", "90_生成产物",   "99_归档"};

// Exact, byte-for-byte membership in kStudentWorkspaceFolders.
bool is_registered_study_folder(std::string_view name);

// A student whose folder tree is to be created.
struct WorkspaceStudentSeed {
  std::string id;
  std::string displayName;
};

// The folder name of a student: the display name trimmed, with control
// characters and * ? \ | / " : < > replaced by '_' (kept portable to other
// file systems), trailing full stops and blanks removed, trimmed again.
// Fails with "学生名称无法用于创建本地目录" when nothing usable is left.
Result<std::string> student_directory_name(std::string_view display_name);

// A folder below the root that resolves, through a link, to somewhere else.
inline constexpr std::string_view kFolderOutsideWorkspace = "目录路径超出学习空间";

// Creates the root and, for each seed in order, the student's eleven study
// folders. Existing folders are fine; nothing is removed. Fails with
// "至少需要一个学生上下文才能创建学习空间" for no seeds, "学生标识不能为空" for a
// blank id, kFolderOutsideWorkspace for a folder that leads out of the root,
// or the file system's text. Folders made before a failure stay.
Status ensure_student_workspace_tree(const std::filesystem::path& root,
                                     const std::vector<WorkspaceStudentSeed>& seeds);

// Creates a folder with its missing parents; an existing folder is success.
// Fails with the file system's text in the given form.
Status create_folder(const std::filesystem::path& folder, OsErrorText form = OsErrorText::Message);

// Creates the root with its missing parents, then each of `names` (single
// path components) one below the other, resolving and checking every step
// before the next is created, so nothing is ever made through a link that
// leaves the root. Answers the last folder in canonical form; fails with
// `outside` when a step resolves outside the canonical root, or with the file
// system's text in the given form.
Result<std::filesystem::path> create_folder_inside(const std::filesystem::path& root,
                                                   std::initializer_list<std::string_view> names,
                                                   std::string_view outside,
                                                   OsErrorText form = OsErrorText::Message);

// The student's folder below `root` (nothing is checked on disk).
Result<std::filesystem::path> student_folder(const std::filesystem::path& root,
                                             std::string_view display_name);

// The student's folder below the configured root, which must exist.
// Fails with the location's texts, "尚未设置学习空间" or
// "学习空间当前不可用，请重新选择位置".
Result<std::filesystem::path> tested_student_folder(const shell::AppContext& app,
                                                    std::string_view display_name);

// The student's folder, created when missing, with links resolved and proven
// to lie inside the canonical root. Fails with the location's texts,
// "请先设置本地学习空间", "学生空间超出学习空间范围" or the file system's text.
Result<std::filesystem::path> canonical_student_folder(const shell::AppContext& app,
                                                       std::string_view display_name);

// True when `folder`'s components form a leading run of `path`'s components
// (the folder itself counts as inside). Empty and "." components are ignored;
// nothing is looked up on disk, so pass normalised paths.
bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// The most bytes a file name may take.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// `head` + `tail` as a file name: `head` gives up whole characters from its
// end until the name takes at most kMaxFileNameBytes.
std::string fitted_file_name(std::string_view head, std::string_view tail);

// The text of a path, with bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace quorvellin::workspace

template <>
struct quorvellin::json::Record<quorvellin::workspace::WorkspaceStudentSeed> {
  using T = quorvellin::workspace::WorkspaceStudentSeed;
  static constexpr std::string_view name = "WorkspaceStudentSeed";
  static constexpr auto members =
      std::tuple{required("id", &T::id), required("displayName", &T::displayName)};
};
