#pragma once
// The native dialogs for opening existing files: one file, or several.
//
// They are GTK's native file choosers and are always shown on one thread:
// the window's main loop once the window installs it (set_dialog_main_loop),
// otherwise a GTK thread of the dialogs' own, started on first use, which
// needs a graphical display. The calling worker waits for the answer while
// the window stays responsive. Never call them on the GTK thread itself.
//
// In validation mode (validation_mode true), read at every call:
//   QUORVELLIN_TEST_FILE_DIALOG   the single-file dialog's answer: "cancel",
//                                 a path, or a URL (a text that begins with a
//                                 scheme such as "file:");
//   QUORVELLIN_TEST_FILES_DIALOG  the multi-file dialog's answer: "cancel", or
//                                 entries (paths or URLs) separated by line feeds;
//   QUORVELLIN_TEST_DIALOG_LOG    every file dialog shown, double or real,
//                                 appends one line of compact JSON to this file:
//                                 {"title":…,"filters":[{"name":…,"extensions":[…]}],"multiple":…}
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/chooser_dialog.hpp"

namespace quorvellin::platform {

inline constexpr const char* kFileDialogVariable = "QUORVELLIN_TEST_FILE_DIALOG";
inline constexpr const char* kFilesDialogVariable = "QUORVELLIN_TEST_FILES_DIALOG";
inline constexpr const char* kDialogLogVariable = "QUORVELLIN_TEST_DIALOG_LOG";

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; matched regardless of case
};

struct FileDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
};

using PickedEntry = ChosenPath;

// Nothing when the user cancels.
Result<std::optional<PickedEntry>> pick_file(bool validation_mode, const FileDialogOptions& options);
// The chosen entries in the dialog's order; nothing when the user cancels.
Result<std::optional<std::vector<PickedEntry>>> pick_files(bool validation_mode, const FileDialogOptions& options);

// Hands work to the thread that runs the GTK main loop.
using MainLoopPoster = std::function<void(std::function<void()>)>;
// Installed by the window once its main loop runs.
void set_dialog_main_loop(MainLoopPoster post);

// A GTK file pattern that matches "*.<extension>" in any letter case.
std::string case_insensitive_pattern(std::string_view extension);

}  // namespace quorvellin::platform
