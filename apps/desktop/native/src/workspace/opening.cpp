#include "workspace/opening.hpp"

#include <filesystem>
#include <system_error>

#include "platform/opener.hpp"
#include "shell/app_context.hpp"
#include "workspace/folders.hpp"
#include "workspace/location.hpp"

namespace quorvellin::workspace {
namespace fs = std::filesystem;

Status open_workspace_root(const shell::AppContext& app) {
  const WorkspaceLocationConfig location = QV_TRY(require_workspace_location(app));
  const fs::path root(location.rootPath);
  if (!is_existing_directory(root)) return fail("学习空间当前不可用，请重新选择位置");
  return platform::open_local_path(app.validation_mode, root);
}

Status open_workspace_directory(const shell::AppContext& app, const OpenWorkspaceDirectoryRequest& request) {
  if (!is_registered_study_folder(request.directoryName)) return fail("不允许打开未注册的学习目录");
  const WorkspaceLocationConfig location = QV_TRY(require_workspace_location(app));
  const fs::path root(location.rootPath);
  const fs::path target = root / QV_TRY(student_directory_name(request.studentName)) / request.directoryName;
  QV_CHECK(create_folder(target));
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return fail(ec.message());
  const fs::path canonical_target = fs::canonical(target, ec);
  if (ec) return fail(ec.message());
  if (!path_is_inside(canonical_target, canonical_root)) return fail("目录路径超出学习空间");
  return platform::open_local_path(app.validation_mode, canonical_target);
}

}  // namespace quorvellin::workspace
