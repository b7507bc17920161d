#pragma once
// The workspace path rule: how a path that the front end or a model tool names
// inside a student's folder is checked, normalised and limited to granted
// study folders. Every area that takes such a path from outside uses these
// functions and nothing else.
//
//   const std::string relative = QV_TRY(validate_relative_path(request.relativePath));
//   const auto grants = QV_TRY(resolve_directory_grants(request.allowedDirectories));
//   if (grants && !is_in_granted_directory(relative, *grants)) return fail(...);
//   QV_CHECK(check_path_safety(canonical_student_folder, relative));
//   ... open canonical_student_folder / relative ...
//
// A normalised relative path is its plain segments joined by
// kRelativePathSeparator, the same form in which the file index keys its rows
// and in which directory summaries answer relative paths.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace quorvellin::workspace {

inline constexpr char kRelativePathSeparator = '/';

// Path text under Windows path rules, which stored and published names keep
// so that they stay portable: '/' and '\\' both separate, and an ASCII letter
// followed by ':' is a drive prefix.
bool is_path_separator(char c);
bool has_drive_prefix(std::string_view text);
// The non-empty segments between separators.
std::vector<std::string_view> split_segments(std::string_view text);
// True when the text is its own last path component: not empty, "." or "..",
// no separator, no drive prefix.
bool is_bare_file_name(std::string_view name);
// True for a non-empty relative path of plain names and "." segments: no
// leading separator, no drive prefix, no ".." segment, no NUL (which would
// cut the path short at the system call).
bool is_plain_stored_path(std::string_view text);

// Longest requested relative path, in Unicode scalar values.
inline constexpr std::size_t kMaxRelativePathLength = 500;

// Trims white space, then requires 1 to 500 characters, no leading separator
// ('/' and '\' both separate), no drive-like prefix (an ASCII letter and ':'),
// and no "." or ".." segment; empty segments are dropped. Fails with
// "资料相对路径为空或过长" or "资料路径必须是当前学生空间内的普通相对路径".
Result<std::string> validate_relative_path(std::string_view text);

// Walks `relative` (normalised) below `base` without following links: every
// entry along the way must exist and none may be a symbolic link. Fails with
// "资料路径包含不允许的路径片段", "不允许通过符号链接读取学习空间资料" or the
// file system's text.
Status check_path_safety(const std::filesystem::path& base, std::string_view relative);

// The granted study folders; nothing means no restriction (an empty list).
using DirectoryGrants = std::set<std::string, std::less<>>;

// Each name, trimmed, must be one of the eleven study folders; fails with
// "workspace directory grant is not registered".
Result<std::optional<DirectoryGrants>> resolve_directory_grants(const std::vector<std::string>& names);

// True when the first segment of the relative path ('/' or '\' separated) is a
// plain name contained in the non-empty grant set.
bool is_in_granted_directory(std::string_view relative, const DirectoryGrants& grants);

}  // namespace quorvellin::workspace
