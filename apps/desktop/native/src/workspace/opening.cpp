/*
 * Opens the workspace root or one student's study folder in the file manager through the platform
 * opener. Both functions read the remembered root afresh. Opening a study folder first checks that
 * its name is registered, turns the student name into a folder name, and creates the folder inside
 * the root when it is missing.
 */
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
  // A remembered root that no longer exists is reported instead of being passed to the opener.
  if (!is_existing_directory(root)) return fail("学习空间当前不可用，请重新选择位置");
  return platform::open_local_path(app.validation_mode, root);
}

Status open_workspace_directory(const shell::AppContext& app, const OpenWorkspaceDirectoryRequest& request) {
  // The name is checked before the location is read, so an unregistered name fails even when no
  // root is set.
  if (!is_registered_study_folder(request.directoryName)) return fail("不允许打开未注册的学习目录");
  const WorkspaceLocationConfig location = QV_TRY(require_workspace_location(app));
  const fs::path root(location.rootPath);
  const std::string student = QV_TRY(student_directory_name(request.studentName));
  // The folder is created or found under root/student/directory; kFolderOutsideWorkspace is the
  // error text for a result that lands outside the root.
  const fs::path target = QV_TRY(create_folder_inside(root, {student, request.directoryName}, kFolderOutsideWorkspace));
  return platform::open_local_path(app.validation_mode, target);
}

}  // namespace quorvellin::workspace
