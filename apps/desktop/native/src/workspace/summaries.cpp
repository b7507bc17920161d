/*
 * Summarises each registered study folder of a student: file and folder counts, the newest change
 * time and the most recently changed files. workspace_directory_summaries finds the student's
 * folder and scans every registered folder in turn. Each scan creates the folder when it is
 * missing, walks it without following links, sorts what it found and keeps the newest
 * kRecentFileCount files.
 */
#include "workspace/summaries.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "shell/app_context.hpp"
#include "workspace/folders.hpp"
#include "workspace/location.hpp"
#include "workspace/path_rule.hpp"

namespace quorvellin::workspace {
namespace fs = std::filesystem;

namespace {

// Gathered over one study folder: counts of regular entries and subfolders, and every file found,
// before sorting and trimming.
struct ScanTotals {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::vector<RecentWorkspaceFile> found;
};

// The path relative to `root`, joined by the relative separator; nothing when
// the path does not lie below the root.
std::optional<std::string> relative_to(const fs::path& root, const fs::path& path) {
  // The check comes before lexically_relative, which would otherwise turn a path outside the root
  // into one starting with "..".
  if (!path_is_inside(path, root)) return std::nullopt;
  const fs::path relative = path.lexically_relative(root);
  std::string text;
  for (const fs::path& part : relative) {
    if (!text.empty()) text.push_back(kRelativePathSeparator);
    text += part.native();
  }
  return text;
}

// Walks the folder tree below `root`; links are neither followed nor counted,
// so the walk cannot loop. An explicit stack keeps deep trees off the call
// stack.
Status scan_study_directory(const fs::path& root, ScanTotals& totals) {
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    const fs::path folder = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path entry = it->path();
      struct stat info {};
      if (::lstat(entry.c_str(), &info) != 0) return fail(std::strerror(errno));
      // Links are skipped entirely; any other entry that is not a directory, such as a socket,
      // counts as a file.
      if (S_ISLNK(info.st_mode)) continue;
      if (S_ISDIR(info.st_mode)) {
        ++totals.folders;
        pending.push_back(entry);
        continue;
      }
      ++totals.files;
      auto relative = relative_to(root, entry);
      if (!relative) return fail("目录扫描结果超出当前学习目录");
      totals.found.push_back(RecentWorkspaceFile{path_text(entry.filename()), path_text(*relative),
                                                 modified_millis(info.st_mtim.tv_sec, info.st_mtim.tv_nsec)});
    }
    // An error while advancing the iterator ends the loop and is reported here.
    if (ec) return fail(ec.message());
  }
  return {};
}

}  // namespace

std::uint64_t modified_millis(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0) return 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // 1 s and 500000000 ns give 1500 ms; seconds past the largest uint64 over 1000 give the maximum.
  const auto whole = static_cast<std::uint64_t>(seconds);
  if (whole > kMax / 1000) return kMax;
  const std::uint64_t millis = whole * 1000;
  // Negative nanoseconds add nothing, and the sum is capped at the maximum instead of wrapping
  // around.
  const auto fraction = static_cast<std::uint64_t>(std::max<std::int64_t>(nanoseconds, 0) / 1'000'000);
  return millis > kMax - fraction ? kMax : millis + fraction;
}

Result<WorkspaceDirectorySummary> scan_registered_directory(const fs::path& root, const fs::path& student_folder,
                                                            std::string_view name) {
  if (!is_registered_study_folder(name)) return fail("不允许扫描未注册的学习目录");
  const fs::path folder = student_folder / name;
  // The folder is created inside `root` under the student folder's own name, so the scan never
  // finds a missing folder.
  QV_CHECK(create_folder_inside(root, {student_folder.filename().native(), name}, kFolderOutsideWorkspace));

  ScanTotals totals;
  QV_CHECK(scan_study_directory(folder, totals));
  // Sorted newest first; equal times fall back to relative path, so the order stays fixed from
  // scan to scan.
  std::sort(totals.found.begin(), totals.found.end(), [](const RecentWorkspaceFile& a, const RecentWorkspaceFile& b) {
    if (a.modifiedMillis != b.modifiedMillis) return a.modifiedMillis > b.modifiedMillis;
    return a.relativePath < b.relativePath;
  });
  WorkspaceDirectorySummary summary;
  summary.directoryName = std::string(name);
  summary.absolutePath = path_text(folder);
  summary.fileCount = totals.files;
  summary.folderCount = totals.folders;
  // The newest time is taken before the list is cut, so it covers every file, not only the kept
  // ones.
  if (!totals.found.empty()) summary.latestModifiedMillis = totals.found.front().modifiedMillis;
  if (totals.found.size() > kRecentFileCount) totals.found.resize(kRecentFileCount);
  summary.recentFiles = std::move(totals.found);
  return summary;
}

Result<std::vector<WorkspaceDirectorySummary>> workspace_directory_summaries(
    const shell::AppContext& app, const WorkspaceDirectorySummaryRequest& request) {
  const fs::path student = QV_TRY(tested_student_folder(app, request.studentName));
  // The root is taken as the parent of the checked student folder.
  const fs::path root = student.parent_path();
  std::vector<WorkspaceDirectorySummary> summaries;
  summaries.reserve(kStudentWorkspaceFolders.size());
  for (const std::string_view name : kStudentWorkspaceFolders) {
    // The first folder that fails to scan fails the whole request; no partial list is returned.
    summaries.push_back(QV_TRY(scan_registered_directory(root, student, name)));
  }
  return summaries;
}

}  // namespace quorvellin::workspace
