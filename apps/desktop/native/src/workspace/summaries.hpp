#pragma once
// Directory summaries: for each study folder of one student, how many files
// and folders it holds and which files changed most recently. Read straight
// from the disk, never from the file index.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"

namespace quorvellin::shell {
struct AppContext;
}

namespace quorvellin::workspace {

// Files a summary lists at most.
inline constexpr std::size_t kRecentFileCount = 5;

struct RecentWorkspaceFile {
  std::string name;
  // Relative to the study folder, components joined by '/'.
  std::string relativePath;
  std::uint64_t modifiedMillis = 0;
};

struct WorkspaceDirectorySummary {
  std::string directoryName;
  std::string absolutePath;
  std::uint64_t fileCount = 0;
  std::uint64_t folderCount = 0;
  std::optional<std::uint64_t> latestModifiedMillis;
  std::vector<RecentWorkspaceFile> recentFiles;
};

struct WorkspaceDirectorySummaryRequest {
  std::string studentName;
};

// The eleven summaries of the student's study folders, in their fixed order.
// Creates the student's folder and the study folders when missing.
Result<std::vector<WorkspaceDirectorySummary>> workspace_directory_summaries(
    const shell::AppContext& app, const WorkspaceDirectorySummaryRequest& request);

// One study folder below the student's folder (created when missing). The
// folder must resolve to a place inside `root`, so a linked study folder
// cannot expose what lies elsewhere.
Result<WorkspaceDirectorySummary> scan_registered_directory(const std::filesystem::path& root,
                                                            const std::filesystem::path& student_folder,
                                                            std::string_view name);

// Milliseconds since 1970 of a modification time: 0 before 1970, saturated at
// the largest unsigned 64-bit value.
std::uint64_t modified_millis(std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace quorvellin::workspace

template <>
struct quorvellin::json::Record<quorvellin::workspace::RecentWorkspaceFile> {
  using T = quorvellin::workspace::RecentWorkspaceFile;
  static constexpr std::string_view name = "RecentWorkspaceFile";
  static constexpr auto members = std::tuple{required("name", &T::name), required("relativePath", &T::relativePath),
                                             required("modifiedMillis", &T::modifiedMillis)};
};

template <>
struct quorvellin::json::Record<quorvellin::workspace::WorkspaceDirectorySummary> {
  using T = quorvellin::workspace::WorkspaceDirectorySummary;
  static constexpr std::string_view name = "WorkspaceDirectorySummary";
  static constexpr auto members = std::tuple{
      required("directoryName", &T::directoryName),     required("absolutePath", &T::absolutePath),
      required("fileCount", &T::fileCount),             required("folderCount", &T::folderCount),
      optional_or_null("latestModifiedMillis", &T::latestModifiedMillis),
      required("recentFiles", &T::recentFiles)};
};

template <>
struct quorvellin::json::Record<quorvellin::workspace::WorkspaceDirectorySummaryRequest> {
  using T = quorvellin::workspace::WorkspaceDirectorySummaryRequest;
  static constexpr std::string_view name = "WorkspaceDirectorySummaryRequest";
  static constexpr auto members = std::tuple{required("studentName", &T::studentName)};
};
