/*
 * Builds and checks the on-disk paths of the learning workspace. Student folder names are derived
 * from display names. Folders are created one component at a time and resolved with
 * std::filesystem::canonical. Containment in the root is judged by comparing path components as
 * text. ensure_student_workspace_tree and canonical_student_folder go through
 * create_folder_inside, which creates and checks each step before descending, while student_folder
 * and tested_student_folder only compose a path. path_text and fitted_file_name turn paths into
 * UTF-8 text and cut file names to kMaxFileNameBytes.
 */
#include "workspace/folders.hpp"

#include <algorithm>
#include <system_error>

#include "shell/app_context.hpp"
#include "workspace/location.hpp"
#include "core/unicode.hpp"

namespace quorvellin::workspace {
namespace fs = std::filesystem;

namespace {

// Characters that are not allowed in portable file names.
bool is_replaced_in_folder_name(char32_t c) {
  // C0 controls, DEL and C1 controls become '_', for example a tab (0x09) or 0x85.
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U'*': case U'?': case U'\\': case U'|': case U'/': case U'"': case U':': case U'<': case U'>':
      return true;
    default:
      return false;
  }
}

// Splits on '/' only. "a//b/./c" gives a, b and c. Because the loop runs while pos <= size, the
// part after the last slash is included, and a trailing slash adds only an empty part, which is
// dropped.
std::vector<std::string_view> path_components(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t next = std::min(text.find('/', pos), text.size());
    const std::string_view part = text.substr(pos, next - pos);
    if (!part.empty() && part != ".") parts.push_back(part);
    pos = next + 1;
  }
  return parts;
}

}  // namespace

bool is_registered_study_folder(std::string_view name) {
  return std::find(kStudentWorkspaceFolders.begin(), kStudentWorkspaceFolders.end(), name) !=
         kStudentWorkspaceFolders.end();
}

Result<std::string> student_directory_name(std::string_view display_name) {
  const std::string_view trimmed = unicode::trim_white_space(display_name);
  std::string name;
  name.reserve(trimmed.size());
  std::size_t pos = 0;
  while (pos < trimmed.size()) {
    const std::size_t start = pos;
    bool valid = false;
    const char32_t c = unicode::next_scalar(trimmed, pos, valid);
    // Only well-formed scalar values are tested; invalid bytes are copied unchanged.
    if (valid && is_replaced_in_folder_name(c)) {
      name.push_back('_');
    } else {
      name.append(trimmed.substr(start, pos - start));
    }
  }
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  std::string result(unicode::trim_white_space(name));
  // "." and ".." would name the root or its parent, so they are refused along with empty names. A
  // name such as "..." ends up empty after the full stops are stripped.
  if (result.empty() || result == "." || result == "..") return fail("学生名称无法用于创建本地目录");
  return result;
}

Status create_folder(const fs::path& folder, OsErrorText form) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error_text(ec, form));
  return {};
}

Status ensure_student_workspace_tree(const fs::path& root, const std::vector<WorkspaceStudentSeed>& seeds) {
  if (seeds.empty()) return fail("至少需要一个学生上下文才能创建学习空间");
  QV_CHECK(create_folder(root));
  for (const auto& seed : seeds) {
    // The id is only checked for blankness. Folder names come from display names, so two seeds
    // with the same display name share one folder.
    if (unicode::trim_white_space(seed.id).empty()) return fail("学生标识不能为空");
    const std::string folder_name = QV_TRY(student_directory_name(seed.displayName));
    // Each study folder goes through the containment check, so a student folder that is a link
    // leading outside the root fails on its first study folder.
    for (const std::string_view sub : kStudentWorkspaceFolders) {
      QV_CHECK(create_folder_inside(root, {folder_name, sub}, kFolderOutsideWorkspace));
    }
  }
  return {};
}

Result<fs::path> create_folder_inside(const fs::path& root, std::initializer_list<std::string_view> names,
                                      std::string_view outside, OsErrorText form) {
  QV_CHECK(create_folder(root, form));
  std::error_code ec;
  // Resolving the root removes links and dot segments, so every later comparison is made against
  // the resolved path.
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return fail(os_error_text(ec, form));
  fs::path current = canonical_root;
  for (const std::string_view name : names) {
    // `current` holds no link, so the new folder lands right below it; an
    // entry already there (a link included) is left as it is and judged next.
    const fs::path next = current / name;
    fs::create_directory(next, ec);
    if (ec) return fail(os_error_text(ec, form));
    current = fs::canonical(next, ec);
    if (ec) return fail(os_error_text(ec, form));
    // Example: with root /w, a name that is a link to /tmp/x resolves to /tmp/x, whose components
    // do not start with w. The step fails with outside, and the link stays in place.
    if (!path_is_inside(current, canonical_root)) return fail(std::string(outside));
  }
  return current;
}

Result<fs::path> student_folder(const fs::path& root, std::string_view display_name) {
  // QV_TRY returns a naming failure before any join is made.
  return root / QV_TRY(student_directory_name(display_name));
}

Result<fs::path> tested_student_folder(const shell::AppContext& app, std::string_view display_name) {
  const WorkspaceLocationConfig location = QV_TRY(require_workspace_location(app));
  const fs::path root(location.rootPath);
  // Only the root is checked as an existing directory; the student folder itself may be missing.
  if (!is_existing_directory(root)) return fail("学习空间当前不可用，请重新选择位置");
  return student_folder(root, display_name);
}

Result<fs::path> canonical_student_folder(const shell::AppContext& app, std::string_view display_name) {
  const WorkspaceLocationConfig location = QV_TRY(require_workspace_location(app, "请先设置本地学习空间"));
  std::error_code ec;
  const fs::path root = fs::canonical(location.rootPath, ec);
  // A canonicalisation failure here answers the error code's message directly, not through
  // os_error_text.
  if (ec) return fail(ec.message());
  return create_folder_inside(root, {QV_TRY(student_directory_name(display_name))}, "学生空间超出学习空间范围");
}

bool path_is_inside(const fs::path& path, const fs::path& folder) {
  const auto inner = path_components(path.native());
  const auto outer = path_components(folder.native());
  // Both must be absolute (or both relative) for components to line up.
  if (path.native().starts_with('/') != folder.native().starts_with('/')) return false;
  if (outer.size() > inner.size()) return false;
  // Comparison is per component, so /home/ann2 is not inside /home/ann even though it shares a
  // textual prefix.
  return std::equal(outer.begin(), outer.end(), inner.begin());
}

std::string path_text(const fs::path& path) { return unicode::to_text_lossy(path.native()); }

std::string fitted_file_name(std::string_view head, std::string_view tail) {
  // For example, a 10-byte tail leaves room for 245 bytes of head. A tail of 255 bytes or more
  // leaves room 0, and the name is the tail alone.
  const std::size_t room = tail.size() < kMaxFileNameBytes ? kMaxFileNameBytes - tail.size() : 0;
  std::string name(unicode::cut_to_bytes(head, room));
  name += tail;
  return name;
}

}  // namespace quorvellin::workspace
