// Extracts text through the evidence area (evidence/text_extraction.hpp).
#include "workspace_index/file_index.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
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

// Ranks what extracting a file costs: Light for plain text, Heavy for any other kind the evidence
// area extracts, and Other when it extracts none. Only Light and Heavy count against the
// extraction budgets.
enum class ExtensionClass { Light, Heavy, Other };

ExtensionClass extension_class(std::string_view extension) {
  const auto kind = evidence::extraction_kind(extension);
  if (!kind) return ExtensionClass::Other;
  return *kind == evidence::ExtractionKind::PlainText ? ExtensionClass::Light : ExtensionClass::Heavy;
}

// Lists a folder's entry names (without "." and ".."), sorted bytewise, so
// that budgets pick the same files on every machine.
Result<std::vector<std::string>> list_folder(const std::filesystem::path& folder) {
  // O_NOFOLLOW makes a folder that is itself a symbolic link fail to open, so it is never listed
  // through the link.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  // On success fdopendir takes over fd and closedir below releases it. Only on failure must fd be
  // closed here, and errno is saved first since close may change it.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return fail(std::strerror(error));
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on error, so errno is cleared before each call and
  // read afterwards to tell the two apart.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) return fail(std::strerror(error));
  // Bytewise order puts "B.txt" before "a.txt", because uppercase letters have lower byte values.
  std::sort(names.begin(), names.end());
  return names;
}

// A name is indexable only when it is valid UTF-8 and holds no backslash. A backslash inside a
// name would make its key look like a deeper path.
bool usable_name(std::string_view name) {
  return unicode::is_valid_utf8(name) && name.find(kIndexSeparator) == std::string_view::npos;
}

// Example: prefix "notes" and name "a.txt" give "notes\a.txt". An empty prefix gives the name
// alone, so the root's own files have keys without a separator.
std::string join_key(std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return std::string(name);
  std::string key(prefix);
  key.push_back(kIndexSeparator);
  key.append(name);
  return key;
}

// `descend` false takes only the files lying in `folder` itself.
Status walk(const std::filesystem::path& folder, const std::string& prefix, int depth, WalkCollector& collector,
            bool descend = true) {
  // A folder 13 or more levels below the root is not listed. The walk is marked incomplete so the
  // refresh rechecks the rows it did not reach instead of deleting them.
  if (depth >= kMaxFolderDepth) {
    collector.complete = false;
    return {};
  }
  auto names = list_folder(folder);
  if (!names) {
    // At depth 0 the folder is the walk's own start, so failing to list it fails the whole walk.
    if (depth == 0) return fail(names.error());
    // One unreadable folder does not stop the others from being indexed.
    collector.unreadable_folders.push_back(prefix);
    return {};
  }
  for (const std::string& name : *names) {
    // Checked before every entry, including entries skipped below. Once files_seen (regular files
    // only) has reached the limit, any further entry marks the walk limited and incomplete.
    if (collector.files_seen >= collector.limit) {
      collector.limited = true;
      collector.complete = false;
      return {};
    }
    if (!usable_name(name)) continue;
    const std::filesystem::path path = folder / name;
    struct stat info {};
    // lstat does not follow links, so a symbolic link is seen as a link and dropped at the S_ISREG
    // test below instead of being walked to its target.
    if (::lstat(path.c_str(), &info) != 0) continue;  // vanished or unreadable: skipped
    const std::string key = join_key(prefix, name);
    if (S_ISDIR(info.st_mode)) {
      if (!descend) continue;
      QV_CHECK(walk(path, key, depth + 1, collector));
      // A limit reached inside the sub-folder ends this level too, without looking at the
      // remaining names.
      if (collector.limited) return {};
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
    // Example: tv_sec 1 and tv_nsec 500000000 give 1500.
    candidate.modified_millis = modified_millis_of(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    collector.candidates.push_back(std::move(candidate));
  }
  return {};
}

// One part of a student's folder for the fair walk: its own files (empty
// name) or one of its sub-folders.
struct WalkPart {
  // Empty for the root's own files, otherwise the name of a sub-folder directly below the root.
  std::string name;
  // Holds the result of this part's latest walk; each new round replaces it.
  WalkCollector walked;
};

// Sharing the walk settles within a few rounds for any real folder; a folder
// built to need more just keeps equal shares.
constexpr int kShareRounds = 8;

// Resets the part's collector before walking, so a part walked again in a later round keeps only
// its newest result. The root's own files are walked at depth 0 without descending; a sub-folder
// is walked at depth 1 with its name as key prefix.
Status walk_part(const std::filesystem::path& root, WalkPart& part, std::size_t share) {
  part.walked = WalkCollector{};
  part.walked.limit = share;
  if (part.name.empty()) return walk(root, "", 0, part.walked, false);
  return walk(root / part.name, part.name, 1, part.walked);
}

// Returns the key up to its first backslash: "notes\a.txt" gives "notes", while a root file
// "b.txt" gives itself.
std::string_view first_component(std::string_view key) { return key.substr(0, key.find(kIndexSeparator)); }

enum class Recheck { Present, Gone, Unknown };

// Looks an indexed row up again by its own path, without following links:
// the walk would skip a link or a non-regular entry just the same.
Recheck recheck_row(const std::filesystem::path& root, std::string_view key, IndexCandidate& out) {
  // Builds the path one component at a time and lstats each one, so a component that has since
  // become a link or a plain file is caught.
  std::filesystem::path path = root;
  struct stat info {};
  std::string_view rest = key;
  for (;;) {
    const auto cut = rest.find(kIndexSeparator);
    const std::string_view name = rest.substr(0, cut);
    path /= name;
    if (::lstat(path.c_str(), &info) != 0) {
      // ENOENT or ENOTDIR mean the path no longer exists, so the row can go. Any other error, such
      // as a denied lookup, gives Unknown and the row is left untouched.
      return errno == ENOENT || errno == ENOTDIR ? Recheck::Gone : Recheck::Unknown;
    }
    if (cut == std::string_view::npos) break;
    // An earlier component that is no longer a real folder makes the file unreachable as indexed.
    // For "notes\a.txt", a "notes" that is now a link makes the row Gone.
    if (!S_ISDIR(info.st_mode)) return Recheck::Gone;
    rest.remove_prefix(cut + 1);
  }
  // Fills the same fields the walk would have produced, so a rechecked row is compared and
  // extracted just like a walked one.
  if (!S_ISREG(info.st_mode)) return Recheck::Gone;
  out.absolute_path = path;
  out.relative_path = std::string(key);
  // For a root file rfind gives npos, and npos + 1 wraps to 0, so the whole key becomes the name.
  out.file_name = std::string(key.substr(key.rfind(kIndexSeparator) + 1));
  out.extension = index_extension(out.file_name);
  out.size_bytes = static_cast<std::int64_t>(info.st_size);
  out.modified_millis = modified_millis_of(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  return Recheck::Present;
}

// Tests whether key lies below folder. With folder "notes", "notes\a.txt" qualifies but
// "notes2\a.txt" and "notes" itself do not; an empty folder covers every key.
bool under_folder(std::string_view key, std::string_view folder) {
  if (folder.empty()) return true;
  return key.size() > folder.size() && key.starts_with(folder) && key[folder.size()] == kIndexSeparator;
}

// One lock per student, so the same file is never extracted twice at once.
std::shared_ptr<std::mutex> student_lock(std::string_view workspace_id, std::string_view student_id) {
  // The registry and its guard are function statics, created once and shared by every thread.
  static std::mutex registry_mutex;
  static std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> registry;
  std::string key(workspace_id);
  key.push_back('\n');
  key.append(student_id);
  // registry_mutex guards only the lookup; the caller locks the returned per-student mutex after
  // this returns.
  const std::lock_guard guard(registry_mutex);
  auto& slot = registry[key];
  // Returned as a shared_ptr, so the mutex stays alive for as long as the caller holds it.
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

// Holds the stored values of one indexed row that decide whether its file must be extracted again.
struct IndexedRow {
  std::int64_t size_bytes;
  std::int64_t modified_millis;
  std::int64_t extractor_revision;
};

// Holds an extraction done before the transaction opens. candidate points into the collector or
// the rechecked list, and both must outlive the queue.
struct QueuedRow {
  const IndexCandidate* candidate;
  evidence::ExtractionResult extraction;
};

// Inserts a new row or, for an existing workspace, student and path, overwrites every other
// column. One statement therefore serves both new and changed files.
constexpr std::string_view kUpsert =
    "INSERT INTO workspace_file_index (workspace_id, student_id, relative_path, title, extension, size_bytes, "
    "modified_millis, content_text, extraction_status, indexed_at, extractor_revision) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(workspace_id, student_id, relative_path) DO UPDATE SET title = excluded.title, "
    "extension = excluded.extension, size_bytes = excluded.size_bytes, modified_millis = excluded.modified_millis, "
    "content_text = excluded.content_text, extraction_status = excluded.extraction_status, "
    "indexed_at = excluded.indexed_at, extractor_revision = excluded.extractor_revision";

}  // namespace

// Example: "Report.TXT" gives "txt" and "archive.tar.gz" gives "gz"; ".bashrc", "notes" and "a."
// all give "".
std::string index_extension(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string extension(file_name.substr(dot + 1));
  // An extension that is not valid UTF-8 counts as none.
  if (!unicode::is_valid_utf8(extension)) return {};
  // Lowers ASCII letters only; the bytes of multibyte characters pass through unchanged.
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

std::int64_t modified_millis_of(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0) return 0;
  // This is the largest second count whose milliseconds still fit in int64. Anything beyond it is
  // capped instead of overflowing in the multiplication.
  constexpr std::int64_t max_seconds = LLONG_MAX / 1000;
  if (seconds > max_seconds) return LLONG_MAX;
  const std::int64_t millis = seconds * 1000;
  const std::int64_t extra = nanoseconds / 1'000'000;
  // The addition is guarded too: at max_seconds the product lies only 807 below LLONG_MAX, so
  // adding up to 999 could overflow.
  return millis > LLONG_MAX - extra ? LLONG_MAX : millis + extra;
}

Status walk_index_files(const std::filesystem::path& root, const std::filesystem::path& folder, int depth,
                        WalkCollector& collector) {
  // The key prefix of `folder` is its path below the root.
  std::string prefix;
  // lexically_relative compares paths as text without touching the disk, so folder and root must
  // be given in the same form.
  const auto relative = folder.lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") {
    // A folder outside root is refused; the root itself is allowed and gets an empty prefix.
    if (folder != root) return fail("索引文件超出当前学生空间");
  }
  // Example: root "/s" and folder "/s/notes/week1" give the prefix "notes\week1". The "." that
  // lexically_relative yields for the root itself is skipped.
  for (const auto& part : relative) {
    if (part == ".") continue;
    prefix = join_key(prefix, part.native());
  }
  return walk(folder, prefix, depth, collector);
}

Status walk_student_folder(const std::filesystem::path& root, std::size_t limit, WalkCollector& collector) {
  const auto names = list_folder(root);
  if (!names) return fail(names.error());
  // parts[0] stands for the root's own files. One more part follows for each usable name that
  // lstat shows to be a real folder, links excluded, in byte order.
  std::vector<WalkPart> parts(1);
  for (const std::string& name : *names) {
    struct stat info {};
    if (usable_name(name) && ::lstat((root / name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      parts.push_back({name, {}});
    }
  }
  // Each open part walks with an equal share of what is left. A part that
  // fits is settled; the ones cut short walk again with the larger share the
  // settled ones left over, until no share grows any more.
  std::vector<WalkPart*> open;
  for (WalkPart& part : parts) open.push_back(&part);
  std::size_t left = limit;
  // Example with limit 10000: own files 100, folder A 500, folders B and C with 9000 each. Round 0
  // gives every part 2500; own files and A fit and leave 9400, while B and C are cut. Round 1
  // gives each 4700, both are cut again, and the loop stops with B and C at 4700 files each.
  for (int round = 0; round < kShareRounds && !open.empty(); ++round) {
    // This is integer division, so when fewer files are left than open parts the share is 0. Any
    // open part that has an entry is then marked limited.
    const std::size_t share = left / open.size();
    std::vector<WalkPart*> cut;
    for (WalkPart* part : open) {
      QV_CHECK(walk_part(root, *part, share));
      // Only a part that fit gives its unused share back to the pool. A cut part has used its
      // whole share and may be walked again.
      if (part->walked.limited) {
        cut.push_back(part);
      } else {
        left -= part->walked.files_seen;
      }
    }
    // When every open part was cut, no part settled and the share cannot grow, so another round
    // would only repeat the same walks.
    if (cut.size() == open.size()) break;
    open = std::move(cut);
  }
  // Merges each part's latest walk; the total counts as limited or incomplete as soon as any part
  // was.
  for (WalkPart& part : parts) {
    WalkCollector& walked = part.walked;
    collector.files_seen += walked.files_seen;
    collector.limited = collector.limited || walked.limited;
    collector.complete = collector.complete && walked.complete;
    std::move(walked.candidates.begin(), walked.candidates.end(), std::back_inserter(collector.candidates));
    std::move(walked.unreadable_folders.begin(), walked.unreadable_folders.end(),
              std::back_inserter(collector.unreadable_folders));
  }
  // Back into walk order: the folder's own files among its sub-folders.
  std::stable_sort(collector.candidates.begin(), collector.candidates.end(),
                   [](const IndexCandidate& a, const IndexCandidate& b) {
                     // The sort compares first components only and is stable, so each part keeps
                     // its inner order. Root file "b.txt" with folders "a" and "c" comes out as
                     // a\…, b.txt, c\…, the order a single walk of the root gives.
                     return first_component(a.relative_path) < first_component(b.relative_path);
                   });
  return {};
}

Status refresh_student_file_index(db::Pool& pool, std::string_view workspace_id, std::string_view student_id,
                                  const std::filesystem::path& student_folder, const RefreshLimits& limits) {
  // Waits for any other refresh of the same student to finish before walking, so two refreshes
  // never extract or write the same rows at once.
  const auto lock = student_lock(workspace_id, student_id);
  const std::lock_guard guard(*lock);

  WalkCollector collector;
  // The walk runs before the database is read. If it fails, for instance because the student
  // folder cannot be listed, the index stays untouched.
  QV_CHECK(walk_student_folder(student_folder, limits.walk_files, collector));

  auto rows = pool.fetch_all(
      "SELECT relative_path, size_bytes, modified_millis, extractor_revision FROM workspace_file_index "
      "WHERE workspace_id = ? AND student_id = ?",
      workspace_id, student_id);
  if (!rows) return fail(rows.error());
  // Maps every row stored for this student by relative path. Any unreadable column fails the
  // refresh before anything is written.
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

  // These are views into collector.candidates, which is not modified from here on, so they stay
  // valid.
  std::unordered_set<std::string_view> seen;
  seen.reserve(collector.candidates.size());
  for (const auto& candidate : collector.candidates) seen.insert(candidate.relative_path);

  // Rows the walk did not meet are gone when it was complete; otherwise each
  // is looked up by its own path.
  std::vector<std::string_view> removed;
  std::vector<IndexCandidate> rechecked;
  // Only rows the walk did not meet are looked at. removed holds views into the keys of indexed,
  // which lives until the function returns.
  for (const auto& [path, row] : indexed) {
    if (seen.contains(path)) continue;
    // A complete walk saw every reachable file, so an unseen row is gone, unless it lies under a
    // folder that could not be listed.
    if (collector.complete) {
      const bool kept = std::any_of(collector.unreadable_folders.begin(), collector.unreadable_folders.end(),
                                    [&](const std::string& folder) { return under_folder(path, folder); });
      if (!kept) removed.push_back(path);
      continue;
    }
    IndexCandidate candidate;
    // An incomplete walk proves nothing about unseen rows, so each one is checked on disk by its
    // own path.
    switch (recheck_row(student_folder, path, candidate)) {
      case Recheck::Present:
        rechecked.push_back(std::move(candidate));
        break;
      case Recheck::Gone:
        removed.push_back(path);
        break;
      // Unknown rows are neither rewritten nor removed.
      case Recheck::Unknown:
        break;
    }
  }
  // Sorting gives rechecked rows a fixed extraction order. It runs before the pointers below are
  // taken, since any later change to the vector could move its elements.
  std::sort(rechecked.begin(), rechecked.end(),
            [](const IndexCandidate& a, const IndexCandidate& b) { return a.relative_path < b.relative_path; });

  // All rows written by this refresh share one timestamp.
  const auto indexed_at = now_rfc3339();
  if (!indexed_at) return fail(indexed_at.error());

  // Walked files come first, in walk order, then rechecked ones, so the budgets favour what the
  // walk met.
  std::vector<const IndexCandidate*> candidates;
  candidates.reserve(collector.candidates.size() + rechecked.size());
  for (const auto& candidate : collector.candidates) candidates.push_back(&candidate);
  for (const auto& candidate : rechecked) candidates.push_back(&candidate);

  std::vector<QueuedRow> queue;
  int extracted = 0;
  int heavy = 0;
  const auto started = std::chrono::steady_clock::now();
  for (const IndexCandidate* next : candidates) {
    const IndexCandidate& candidate = *next;
    // A row with equal size, equal modification time and the current extractor revision is already
    // up to date and is skipped without extraction.
    const auto found = indexed.find(candidate.relative_path);
    if (found != indexed.end() && found->second.size_bytes == candidate.size_bytes &&
        found->second.modified_millis == candidate.modified_millis &&
        found->second.extractor_revision == kExtractorRevision) {
      continue;
    }
    // Other files are still written through extract_index_text, but they never count against the
    // budgets and are never stopped by them.
    const auto kind = extension_class(candidate.extension);
    // After 250 light or heavy extractions, further files wait for a later refresh. Their rows
    // keep their old values or stay absent.
    if (kind != ExtensionClass::Other && extracted >= kExtractionBudget) continue;
    // Heavy kinds have their own cap of 32 inside the overall count.
    if (kind == ExtensionClass::Heavy && heavy >= kHeavyExtractionBudget) continue;
    // At least one extraction per refresh, so every file is reached in time.
    if (kind != ExtensionClass::Other && extracted > 0 &&
        std::chrono::steady_clock::now() - started >= limits.extraction_time) {
      continue;
    }
    // Extraction runs here, before any transaction opens, so no transaction is held during slow
    // work.
    queue.push_back({&candidate, evidence::extract_index_text(candidate.absolute_path, candidate.extension,
                                                              static_cast<std::uint64_t>(candidate.size_bytes))});
    if (kind != ExtensionClass::Other) ++extracted;
    if (kind == ExtensionClass::Heavy) ++heavy;
  }

  // With nothing to write, no transaction is opened.
  if (queue.empty() && removed.empty()) return {};

  auto transaction = pool.begin();
  if (!transaction) return fail(transaction.error());
  // Every upsert and delete goes through this one transaction, and none takes effect before its
  // commit.
  for (const auto& queued : queue) {
    const IndexCandidate& c = *queued.candidate;
    auto written = (*transaction)->execute(kUpsert, workspace_id, student_id, c.relative_path, c.file_name, c.extension,
                                           c.size_bytes, c.modified_millis, queued.extraction.text,
                                           evidence::extraction_status_text(queued.extraction.status), *indexed_at,
                                           kExtractorRevision);
    if (!written) return fail(written.error());
  }
  // A path is never both queued and removed. removed holds only unseen rows judged gone, while
  // queued rows were either walked or rechecked as present.
  for (const auto path : removed) {
    auto deleted = (*transaction)->execute(
        "DELETE FROM workspace_file_index WHERE workspace_id = ? AND student_id = ? AND relative_path = ?",
        workspace_id, student_id, path);
    if (!deleted) return fail(deleted.error());
  }
  return transaction->commit();
}

}  // namespace quorvellin::workspace_index
