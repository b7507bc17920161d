#pragma once
// File steps of installing a signed version folder, shared by the knowledge
// packs and the support components: bounded reads of installed payloads,
// synced writes of staged files, and managed folders that links cannot lead
// out of the workspace.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quorvellin::knowledge_packs {

// The system's text of an errno value.
std::string system_error_text(int error);

// Reads the file at `path` (links followed) when it is a regular file, never
// more than `limit` + 1 bytes, so a grown file shows as too long without being
// read whole. Nothing when it is missing or not a regular file (a FIFO or a
// folder is never opened for reading in a blocking way); the system's text
// when it cannot be opened or read.
Result<std::optional<std::string>> read_installed_file(const std::filesystem::path& path, std::uint64_t limit);

// Creates `path` (failing when it exists when `exclusive`, else truncating),
// writes every byte, flushes it to the disk and closes it.
Status write_synced_file(const std::filesystem::path& path, std::string_view bytes, bool exclusive);

// Ends a staged write: when `written` holds, renames the staging folder to the
// version folder in one step; when it or the rename fails, removes the staging
// folder (ignoring a failure of that removal) and answers the failure.
Status finish_staging(const std::filesystem::path& staging, const std::filesystem::path& version_folder,
                      Status written);

// True when `inner` lies strictly below `outer`, compared segment by segment.
bool is_strictly_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Creates the folders `root`/segments[0]/segments[1]/... one level at a time,
// keeping those that exist, and requires each level, links resolved, to lie
// strictly inside the level above it (the root resolved too). Answers the
// last folder as joined (unresolved); fails with `escaped_text` when a level
// leads elsewhere, else with the system's text.
Result<std::filesystem::path> make_contained_folders(const std::filesystem::path& root,
                                                     std::span<const std::string_view> segments,
                                                     std::string_view escaped_text);

// `base` joined with the segments of a stored relative path, which separates
// by '/' and '\\' alike ("." segments dropped).
std::filesystem::path join_stored_path(const std::filesystem::path& base, std::string_view relative_path);

// The time stamp of `now_rfc3339` with '.' and ':' replaced by '-', for folder names.
std::string folder_stamp(std::string_view rfc3339);

// The digest input's version piece: Some("1.0.0"), or None without a version.
std::string version_form(const std::optional<std::string>& version);

// A lifecycle event's id: `prefix` and the first 24 hexadecimal characters of
// the SHA-256 of the pieces joined by ':'; the same content gives the same id.
std::string event_id(std::string_view prefix, std::initializer_list<std::string_view> pieces);

}  // namespace quorvellin::knowledge_packs
