#pragma once
// The per-student file index: every regular file of a student's folder with
// the text extracted from it, so that search and reading work from the
// database. A refresh walks the folder, re-extracts only what changed (within
// per-refresh budgets) and writes the changes in one transaction.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace quorvellin::db {
class Pool;
}

namespace quorvellin::workspace_index {

// Rows of an older extractor carry a lower revision and are extracted again.
inline constexpr std::int64_t kExtractorRevision = 2;
inline constexpr int kMaxFolderDepth = 13;
inline constexpr std::size_t kMaxWalkFiles = 10'000;
inline constexpr int kExtractionBudget = 250;
inline constexpr int kHeavyExtractionBudget = 32;
// Extraction stops starting new files once a refresh has spent this long on
// it; the rest waits for a later refresh, like the count budgets.
inline constexpr std::chrono::milliseconds kExtractionTimeBudget{15'000};

struct RefreshLimits {
  std::size_t walk_files = kMaxWalkFiles;
  std::chrono::milliseconds extraction_time = kExtractionTimeBudget;
};

// Index keys join their components with a backslash, the form reading looks
// up; names holding a backslash are therefore never indexed.
inline constexpr char kIndexSeparator = '\\';

struct IndexCandidate {
  std::filesystem::path absolute_path;
  std::string relative_path;
  std::string file_name;
  std::string extension;
  std::int64_t size_bytes = 0;
  std::int64_t modified_millis = 0;
};

struct WalkCollector {
  std::vector<IndexCandidate> candidates;
  std::size_t files_seen = 0;
  // The walk stops at this many regular files, and says so in `limited`.
  std::size_t limit = kMaxWalkFiles;
  bool limited = false;
  bool complete = true;
  // Folders below the root that could not be listed (index keys). Rows under
  // them are kept: their files were not seen, not removed.
  std::vector<std::string> unreadable_folders;
};

// Walks `folder` (at `depth` below `root`), entries in byte order of their
// names, depth first. Symbolic links and entries other than folders and
// regular files are skipped, as are names that are not UTF-8 or hold a
// backslash. Fails only when the root itself cannot be listed.
Status walk_index_files(const std::filesystem::path& root, const std::filesystem::path& folder, int depth,
                        WalkCollector& collector);

// Walks a student's folder within `limit` files shared fairly: the files
// lying in the folder itself and each of its sub-folders are walked as
// separate parts, each gets an equal share of the limit, and what a part
// leaves unused goes to those that need more. So a huge folder met first
// cannot keep the others out of the index. Candidates come in walk order.
Status walk_student_folder(const std::filesystem::path& root, std::size_t limit, WalkCollector& collector);

// The extension of a file name: after its last dot, ASCII letters lowered;
// empty without one (a leading dot alone does not count).
std::string index_extension(std::string_view file_name);

// Milliseconds since 1970 of a last-write time: 0 before 1970, capped at
// 2^63 - 1.
std::int64_t modified_millis_of(std::int64_t seconds, std::int64_t nanoseconds);

// Brings the index of one student up to date with `student_folder` (absolute,
// canonical). Refreshes of the same student run one at a time: a second one
// waits, then makes its own (usually cheap) pass.
// When the walk is incomplete, rows it did not meet are looked up again by
// their own paths, so their edits and removals are still seen.
Status refresh_student_file_index(db::Pool& pool, std::string_view workspace_id, std::string_view student_id,
                                  const std::filesystem::path& student_folder, const RefreshLimits& limits = {});

}  // namespace quorvellin::workspace_index
