// Extracts text through the evidence area (evidence/text_extraction.hpp).
#include "workspace_index/file_index.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/helpers.hpp"
#include "db/pool.hpp"
#include "evidence/text_extraction.hpp"
#include "core/unicode.hpp"

namespace quorvellin::workspace_index {
namespace {

enum class ExtensionClass { Light, Heavy, Other };

ExtensionClass extension_class(std::string_view extension) {
  const auto kind = evidence::extraction_kind(extension);
  if (!kind) return ExtensionClass::Other;
  return *kind == evidence::ExtractionKind::PlainText ? ExtensionClass::Light : ExtensionClass::Heavy;
}

// Lists a folder's entry names (without "." and ".."), sorted bytewise, so
// that budgets pick the same files on every machine.
Result<std::vector<std::string>> list_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return fail(std::strerror(error));
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) return fail(std::strerror(error));
  std::sort(names.begin(), names.end());
  return names;
}

bool usable_name(std::string_view name) {
  return unicode::is_valid_utf8(name) && name.find(kIndexSeparator) == std::string_view::npos;
}

std::string join_key(std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return std::string(name);
  std::string key(prefix);
  key.push_back(kIndexSeparator);
  key.append(name);
  return key;
}

Status walk(const std::filesystem::path& folder, const std::string& prefix, int depth, WalkCollector& collector) {
  if (depth >= kMaxFolderDepth) {
    collector.complete = false;
    return {};
  }
  auto names = list_folder(folder);
  if (!names) {
    if (depth == 0) return fail(names.error());
    // One unreadable folder does not stop the others from being indexed.
    collector.unreadable_folders.push_back(prefix);
    return {};
  }
  for (const std::string& name : *names) {
    if (collector.files_seen >= kMaxWalkFiles) {
      collector.complete = false;
      return {};
    }
    if (!usable_name(name)) continue;
    const std::filesystem::path path = folder / name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;  // vanished or unreadable: skipped
    const std::string key = join_key(prefix, name);
    if (S_ISDIR(info.st_mode)) {
      QV_CHECK(walk(path, key, depth + 1, collector));
      if (collector.files_seen >= kMaxWalkFiles && !collector.complete) return {};
      continue;
    }
    if (!S_ISREG(info.st_mode)) continue;  // links, FIFOs, sockets, devices
    ++collector.files_seen;
    IndexCandidate candidate;
    candidate.absolute_path = path;
    candidate.relative_path = key;
    candidate.file_name = name;
    candidate.extension = index_extension(name);
    candidate.size_bytes = static_cast<std::int64_t>(info.st_size);
    candidate.modified_millis = modified_millis_of(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    collector.candidates.push_back(std::move(candidate));
  }
  return {};
}

bool under_folder(std::string_view key, std::string_view folder) {
  if (folder.empty()) return true;
  return key.size() > folder.size() && key.starts_with(folder) && key[folder.size()] == kIndexSeparator;
}

// One lock per student, so the same file is never extracted twice at once.
std::shared_ptr<std::mutex> student_lock(std::string_view workspace_id, std::string_view student_id) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> registry;
  std::string key(workspace_id);
  key.push_back('\n');
  key.append(student_id);
  const std::lock_guard guard(registry_mutex);
  auto& slot = registry[key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

struct IndexedRow {
  std::int64_t size_bytes;
  std::int64_t modified_millis;
  std::int64_t extractor_revision;
};

struct QueuedRow {
  const IndexCandidate* candidate;
  evidence::ExtractionResult extraction;
};

constexpr std::string_view kUpsert =
    "INSERT INTO workspace_file_index (workspace_id, student_id, relative_path, title, extension, size_bytes, "
    "modified_millis, content_text, extraction_status, indexed_at, extractor_revision) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(workspace_id, student_id, relative_path) DO UPDATE SET title = excluded.title, "
    "extension = excluded.extension, size_bytes = excluded.size_bytes, modified_millis = excluded.modified_millis, "
    "content_text = excluded.content_text, extraction_status = excluded.extraction_status, "
    "indexed_at = excluded.indexed_at, extractor_revision = excluded.extractor_revision";

}  // namespace

std::string index_extension(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string extension(file_name.substr(dot + 1));
  if (!unicode::is_valid_utf8(extension)) return {};
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

std::int64_t modified_millis_of(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0) return 0;
  constexpr std::int64_t max_seconds = LLONG_MAX / 1000;
  if (seconds > max_seconds) return LLONG_MAX;
  const std::int64_t millis = seconds * 1000;
  const std::int64_t extra = nanoseconds / 1'000'000;
  return millis > LLONG_MAX - extra ? LLONG_MAX : millis + extra;
}

Status walk_index_files(const std::filesystem::path& root, const std::filesystem::path& folder, int depth,
                        WalkCollector& collector) {
  // The key prefix of `folder` is its path below the root.
  std::string prefix;
  const auto relative = folder.lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") {
    if (folder != root) return fail("索引文件超出当前学生空间");
  }
  for (const auto& part : relative) {
    if (part == ".") continue;
    prefix = join_key(prefix, part.native());
  }
  return walk(folder, prefix, depth, collector);
}

Status refresh_student_file_index(db::Pool& pool, std::string_view workspace_id, std::string_view student_id,
                                  const std::filesystem::path& student_folder) {
  const auto lock = student_lock(workspace_id, student_id);
  const std::lock_guard guard(*lock);

  WalkCollector collector;
  QV_CHECK(walk_index_files(student_folder, student_folder, 0, collector));

  auto rows = pool.fetch_all(
      "SELECT relative_path, size_bytes, modified_millis, extractor_revision FROM workspace_file_index "
      "WHERE workspace_id = ? AND student_id = ?",
      workspace_id, student_id);
  if (!rows) return fail(rows.error());
  std::unordered_map<std::string, IndexedRow> indexed;
  indexed.reserve(rows->size());
  for (const auto& row : *rows) {
    auto path = row.get<std::string>(0);
    auto size = row.get<std::int64_t>(1);
    auto modified = row.get<std::int64_t>(2);
    auto revision = row.get<std::int64_t>(3);
    if (!path) return fail(path.error());
    if (!size) return fail(size.error());
    if (!modified) return fail(modified.error());
    if (!revision) return fail(revision.error());
    indexed.emplace(std::move(*path), IndexedRow{*size, *modified, *revision});
  }

  std::unordered_set<std::string_view> seen;
  seen.reserve(collector.candidates.size());
  for (const auto& candidate : collector.candidates) seen.insert(candidate.relative_path);

  const auto indexed_at = now_rfc3339();
  if (!indexed_at) return fail(indexed_at.error());

  std::vector<QueuedRow> queue;
  int extracted = 0;
  int heavy = 0;
  for (const auto& candidate : collector.candidates) {
    const auto found = indexed.find(candidate.relative_path);
    if (found != indexed.end() && found->second.size_bytes == candidate.size_bytes &&
        found->second.modified_millis == candidate.modified_millis &&
        found->second.extractor_revision == kExtractorRevision) {
      continue;
    }
    const auto kind = extension_class(candidate.extension);
    if (kind != ExtensionClass::Other && extracted >= kExtractionBudget) continue;
    if (kind == ExtensionClass::Heavy && heavy >= kHeavyExtractionBudget) continue;
    queue.push_back({&candidate, evidence::extract_index_text(candidate.absolute_path, candidate.extension,
                                                              static_cast<std::uint64_t>(candidate.size_bytes))});
    if (kind != ExtensionClass::Other) ++extracted;
    if (kind == ExtensionClass::Heavy) ++heavy;
  }

  std::vector<std::string_view> removed;
  if (collector.complete) {
    for (const auto& [path, row] : indexed) {
      if (seen.contains(path)) continue;
      const bool kept = std::any_of(collector.unreadable_folders.begin(), collector.unreadable_folders.end(),
                                    [&](const std::string& folder) { return under_folder(path, folder); });
      if (!kept) removed.push_back(path);
    }
  }
  if (queue.empty() && removed.empty()) return {};

  auto transaction = pool.begin();
  if (!transaction) return fail(transaction.error());
  for (const auto& queued : queue) {
    const IndexCandidate& c = *queued.candidate;
    auto written = (*transaction)->execute(kUpsert, workspace_id, student_id, c.relative_path, c.file_name, c.extension,
                                           c.size_bytes, c.modified_millis, queued.extraction.text,
                                           evidence::extraction_status_text(queued.extraction.status), *indexed_at,
                                           kExtractorRevision);
    if (!written) return fail(written.error());
  }
  for (const auto path : removed) {
    auto deleted = (*transaction)->execute(
        "DELETE FROM workspace_file_index WHERE workspace_id = ? AND student_id = ? AND relative_path = ?",
        workspace_id, student_id, path);
    if (!deleted) return fail(deleted.error());
  }
  return transaction->commit();
}

}  // namespace quorvellin::workspace_index
