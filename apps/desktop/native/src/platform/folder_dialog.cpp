/*
 * Answers a folder scripted by the environment in validation mode, else the shared folder chooser.
 */
#include "platform/folder_dialog.hpp"

#include <cstdlib>

namespace quorvellin::platform {

Result<std::optional<PickedFolder>> pick_folder(bool validation_mode, std::string_view title) {
  if (validation_mode) {
    if (const char* scripted = std::getenv(kFolderDialogVariable)) {
      // Any other value, even empty, is taken as the answer.
      if (std::string_view(scripted) == "cancel") return std::optional<PickedFolder>{};
      return std::optional<PickedFolder>{scripted_path(scripted)};
    }
  }
  return run_chooser_dialog(ChooserAction::SelectFolder, std::string(title), "folder dialog needs a graphical display");
}

}  // namespace quorvellin::platform
