#pragma once
// The native folder-picking dialog.
//
// Outside validation mode this is GTK's native file chooser. It needs a
// graphical display and must run on the GTK main thread (the synchronous
// commands run there); without a display it fails with a text instead of
// opening.
//
// In validation mode the variable QUORVELLIN_TEST_FOLDER_DIALOG replaces the
// dialog when it is set: the value "cancel" answers a cancelled dialog, any
// other value is the dialog's answer (a URL when it begins with a scheme such
// as "file:", otherwise a path). It is read at every call.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/chooser_dialog.hpp"

namespace quorvellin::platform {

inline constexpr const char* kFolderDialogVariable = "QUORVELLIN_TEST_FOLDER_DIALOG";

using PickedFolder = ChosenPath;

// Shows the dialog with the title (no starting folder, no filter) and waits
// until it closes. Nothing when the user cancels.
Result<std::optional<PickedFolder>> pick_folder(bool validation_mode, std::string_view title);

}  // namespace quorvellin::platform
