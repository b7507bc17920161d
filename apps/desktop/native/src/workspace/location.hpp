#pragma once
// The workspace root: remembered in workspace-location.json in the application
// data directory and read afresh by every operation, so a new root takes
// effect with the next command.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"
#include "workspace/folders.hpp"

namespace quorvellin::shell {
struct AppContext;
}

namespace quorvellin::workspace {

inline constexpr std::string_view kLocationFileName = "workspace-location.json";
// Name of the root folder that choosing a folder adds, and of the recommendation.
inline constexpr std::string_view kDefaultRootFolderName = "澄栎学习空间";
inline constexpr std::string_view kFolderDialogTitle = "选择学习资料保存位置";
inline constexpr std::string_view kRecommendationReason = "未检测到可用的非系统盘，建议使用文档目录";

// The content of workspace-location.json.
struct WorkspaceLocationConfig {
  std::string rootPath;
  // Unix milliseconds as decimal text; carried, never interpreted.
  std::string configuredAt;
};

struct WorkspaceLocationStatus {
  bool configured = false;
  bool available = false;
  std::optional<std::string> rootPath;
  std::string recommendedRoot;
  std::string recommendationReason;
};

struct ConfigureWorkspaceLocationRequest {
  std::string rootPath;
  std::vector<WorkspaceStudentSeed> students;
};

struct ChooseWorkspaceLocationRequest {
  std::vector<WorkspaceStudentSeed> students;
};

// The remembered root, or nothing when none is remembered (the file's status
// cannot be read). Fails with the file system's text, the JSON reader's text,
// or "学习空间配置不是绝对路径".
Result<std::optional<WorkspaceLocationConfig>> load_workspace_location(const shell::AppContext& app);

// As load_workspace_location, failing with `missing_text` when no root is
// remembered ("尚未设置学习空间" for most callers).
Result<WorkspaceLocationConfig> require_workspace_location(const shell::AppContext& app,
                                                           std::string_view missing_text = "尚未设置学习空间");

// True for an existing directory (links followed).
bool is_existing_directory(const std::filesystem::path& path);

// A root must be absolute and lie outside the system, program and application
// data folders ("学习空间必须使用绝对路径",
// "学习空间不能创建在系统、程序或应用数据目录中").
Status check_workspace_root(std::string_view root);

// The folders no root may lie in, as written (not yet normalised).
std::vector<std::filesystem::path> forbidden_root_folders();

// Checks the root, creates the students' trees, remembers the root and answers
// the new status.
Result<WorkspaceLocationStatus> save_workspace_location(const shell::AppContext& app, std::string_view root,
                                                        const std::vector<WorkspaceStudentSeed>& students);

// (recommended root, reason); fails with "unknown path".
Result<std::pair<std::string, std::string>> recommended_workspace_root();

// The commands.
Result<WorkspaceLocationStatus> workspace_location_status(const shell::AppContext& app);
Result<WorkspaceLocationStatus> configure_workspace_location(const shell::AppContext& app,
                                                             const ConfigureWorkspaceLocationRequest& request);
// Nothing when the user cancels the dialog.
Result<std::optional<WorkspaceLocationStatus>> choose_workspace_location(
    const shell::AppContext& app, const ChooseWorkspaceLocationRequest& request);

// A file URL as a local path; fails with "URL is not a valid path".
Result<std::string> file_url_to_path(std::string_view url);

// The root that choosing `picked` gives: the folder itself when it is already
// named kDefaultRootFolderName, else that name below it.
std::string root_for_picked_folder(std::string_view picked);

}  // namespace quorvellin::workspace

template <>
struct quorvellin::json::Record<quorvellin::workspace::WorkspaceLocationConfig> {
  using T = quorvellin::workspace::WorkspaceLocationConfig;
  static constexpr std::string_view name = "WorkspaceLocationConfig";
  static constexpr auto members =
      std::tuple{required("rootPath", &T::rootPath), required("configuredAt", &T::configuredAt)};
};

template <>
struct quorvellin::json::Record<quorvellin::workspace::WorkspaceLocationStatus> {
  using T = quorvellin::workspace::WorkspaceLocationStatus;
  static constexpr std::string_view name = "WorkspaceLocationStatus";
  static constexpr auto members = std::tuple{
      required("configured", &T::configured), required("available", &T::available),
      optional_or_null("rootPath", &T::rootPath), required("recommendedRoot", &T::recommendedRoot),
      required("recommendationReason", &T::recommendationReason)};
};

template <>
struct quorvellin::json::Record<quorvellin::workspace::ConfigureWorkspaceLocationRequest> {
  using T = quorvellin::workspace::ConfigureWorkspaceLocationRequest;
  static constexpr std::string_view name = "ConfigureWorkspaceLocationRequest";
  static constexpr auto members =
      std::tuple{required("rootPath", &T::rootPath), required("students", &T::students)};
};

template <>
struct quorvellin::json::Record<quorvellin::workspace::ChooseWorkspaceLocationRequest> {
  using T = quorvellin::workspace::ChooseWorkspaceLocationRequest;
  static constexpr std::string_view name = "ChooseWorkspaceLocationRequest";
  static constexpr auto members = std::tuple{required("students", &T::students)};
};
