#pragma once
// The native save dialog: asks the user where a new file goes.
//
// Outside validation mode this is GTK's native file chooser (save action,
// confirmation before replacing a file, no starting folder, no parent
// window). It runs on the thread of the GTK main loop while the caller waits;
// in a process without a running loop (the command tool, the headless host)
// it runs on the calling thread, and without a display it fails with a text.
//
// In validation mode two variables stand in for it, read at every call:
// QUORVELLIN_TEST_SAVE_DIALOG answers the dialog ("cancel", a path, or a URL
// when it begins with a scheme such as "file:"), and
// QUORVELLIN_TEST_SAVE_DIALOG_LOG names a file to which each dialog shown
// appends one JSON line {"title","fileName","filters":[{"name","extensions"}]}.
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"
#include "platform/chooser_dialog.hpp"

namespace quorvellin::platform {

inline constexpr const char* kSaveDialogVariable = "QUORVELLIN_TEST_SAVE_DIALOG";
inline constexpr const char* kSaveDialogLogVariable = "QUORVELLIN_TEST_SAVE_DIALOG_LOG";

struct SaveDialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct SaveDialogRequest {
  std::string title;
  std::string fileName;  // proposed
  std::vector<SaveDialogFilter> filters;
};

using ChosenLocation = ChosenPath;

// Nothing when the user cancels.
Result<std::optional<ChosenLocation>> choose_save_location(bool validation_mode, const SaveDialogRequest& request);

}  // namespace quorvellin::platform

template <>
struct quorvellin::json::Record<quorvellin::platform::SaveDialogFilter> {
  using T = quorvellin::platform::SaveDialogFilter;
  static constexpr std::string_view name = "SaveDialogFilter";
  static constexpr auto members = std::tuple{required("name", &T::name), required("extensions", &T::extensions)};
};

template <>
struct quorvellin::json::Record<quorvellin::platform::SaveDialogRequest> {
  using T = quorvellin::platform::SaveDialogRequest;
  static constexpr std::string_view name = "SaveDialogRequest";
  static constexpr auto members =
      std::tuple{required("title", &T::title), required("fileName", &T::fileName), required("filters", &T::filters)};
};
