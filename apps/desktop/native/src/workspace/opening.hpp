#pragma once
// Showing the workspace root or one study folder of a student in the file
// manager.
#include <string>

#include "core/record.hpp"
#include "core/result.hpp"

namespace quorvellin::shell {
struct AppContext;
}

namespace quorvellin::workspace {

struct OpenWorkspaceDirectoryRequest {
  std::string studentName;
  std::string directoryName;
};

// Fails with the location's texts, "尚未设置学习空间",
// "学习空间当前不可用，请重新选择位置" or the opener's text.
Status open_workspace_root(const shell::AppContext& app);

// Creates the study folder when missing and opens it. Fails with
// "不允许打开未注册的学习目录" (before anything is read), the location's texts,
// "尚未设置学习空间", the folder-name text, "目录路径超出学习空间" (the folder
// resolves outside the root through a link), the file system's or the
// opener's text.
Status open_workspace_directory(const shell::AppContext& app, const OpenWorkspaceDirectoryRequest& request);

}  // namespace quorvellin::workspace

template <>
struct quorvellin::json::Record<quorvellin::workspace::OpenWorkspaceDirectoryRequest> {
  using T = quorvellin::workspace::OpenWorkspaceDirectoryRequest;
  static constexpr std::string_view name = "OpenWorkspaceDirectoryRequest";
  static constexpr auto members =
      std::tuple{required("studentName", &T::studentName), required("directoryName", &T::directoryName)};
};
