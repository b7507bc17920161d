/*
 * Checks and normalises paths that name entries inside a student's folder. Text checks come first:
 * validate_relative_path trims the text, rejects absolute, drive and dot forms, and joins the
 * segments with '/'. Grants limit the first segment to registered study folders. check_path_safety
 * then walks the normalised path on disk without following links.
 */
#include "workspace/path_rule.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "workspace/folders.hpp"
#include "core/unicode.hpp"

namespace quorvellin::workspace {
namespace {

constexpr std::string_view kNotPlainRelative = "资料路径必须是当前学生空间内的普通相对路径";

}  // namespace

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

bool has_drive_prefix(std::string_view text) {
  const auto is_ascii_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // "C:" or "c:x" count as drive prefixes; a single letter with no colon does not.
  return text.size() >= 2 && is_ascii_alpha(text[0]) && text[1] == ':';
}

std::vector<std::string_view> split_segments(std::string_view text) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  // Running to i == size closes the last segment; separators in a row give nothing, so "a//b\\c"
  // gives "a", "b", "c".
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_path_separator(text[i])) {
      if (i > start) segments.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return segments;
}

bool is_bare_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || has_drive_prefix(name)) return false;
  return name.find_first_of("/\\") == std::string_view::npos;
}

bool is_plain_stored_path(std::string_view text) {
  if (text.empty() || is_path_separator(text.front()) || has_drive_prefix(text)) return false;
  for (const std::string_view segment : split_segments(text)) {
    if (segment == ".." || segment.find('\0') != std::string_view::npos) return false;
  }
  return true;
}

Result<std::string> validate_relative_path(std::string_view text) {
  const std::string_view trimmed = unicode::trim_white_space(text);
  if (trimmed.empty() || unicode::scalar_count(trimmed) > kMaxRelativePathLength) return fail("资料相对路径为空或过长");
  // Checked on the trimmed text before splitting, because splitting drops a leading separator and
  // would hide it.
  if (is_path_separator(trimmed.front()) || has_drive_prefix(trimmed)) return fail(std::string(kNotPlainRelative));
  std::string normalised;
  for (const std::string_view segment : split_segments(trimmed)) {
    // A NUL would cut the path short at the system call.
    if (segment == "." || segment == ".." || segment.find('\0') != std::string_view::npos) {
      return fail(std::string(kNotPlainRelative));
    }
    if (!normalised.empty()) normalised.push_back(kRelativePathSeparator);
    normalised.append(segment);
  }
  // Text made only of separators, such as "//", has no segments and fails as empty.
  if (normalised.empty()) return fail("资料相对路径为空或过长");
  return normalised;
}

Status check_path_safety(const std::filesystem::path& base, std::string_view relative) {
  std::filesystem::path current = base;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= relative.size(); ++i) {
    // Only '/' splits here, because `relative` is already normalised; a '\\' left inside a segment
    // means the text was not, and it is rejected.
    if (i != relative.size() && relative[i] != kRelativePathSeparator) continue;
    const std::string_view segment = relative.substr(start, i - start);
    start = i + 1;
    if (segment.empty() || segment == "." || segment == ".." || segment.find('\\') != std::string_view::npos ||
        segment.find('\0') != std::string_view::npos) {
      return fail("资料路径包含不允许的路径片段");
    }
    current /= std::string(segment);
    struct stat info {};
    // lstat checks each prefix in turn, base/a, then base/a/b, so a missing entry fails with the
    // system's text and a link at any depth is caught before anything below it is reached. The
    // base itself is not checked.
    if (::lstat(current.c_str(), &info) != 0) return fail(std::strerror(errno));
    if (S_ISLNK(info.st_mode)) return fail("不允许通过符号链接读取学习空间资料");
  }
  return {};
}

Result<std::optional<DirectoryGrants>> resolve_directory_grants(const std::vector<std::string>& names) {
  // An empty list means no restriction, which differs from an empty set, and
  // is_in_granted_directory turns an empty set down.
  if (names.empty()) return std::optional<DirectoryGrants>{};
  DirectoryGrants grants;
  for (const std::string& name : names) {
    const std::string_view trimmed = unicode::trim_white_space(name);
    if (!is_registered_study_folder(trimmed)) return fail("workspace directory grant is not registered");
    // Names are stored trimmed, and duplicates fold into one entry of the set.
    grants.emplace(trimmed);
  }
  return std::optional<DirectoryGrants>{std::move(grants)};
}

bool is_in_granted_directory(std::string_view relative, const DirectoryGrants& grants) {
  if (grants.empty() || relative.empty() || is_path_separator(relative.front())) return false;
  std::size_t end = 0;
  while (end < relative.size() && !is_path_separator(relative[end])) ++end;
  const std::string_view first = relative.substr(0, end);
  // "notes\\a.txt" gives the first segment "notes"; a drive prefix, a dot segment or invalid UTF-8
  // is never granted.
  if (has_drive_prefix(first) || first == "." || first == ".." || !unicode::is_valid_utf8(first)) return false;
  return grants.find(first) != grants.end();
}

}  // namespace quorvellin::workspace
