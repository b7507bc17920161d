#pragma once
// What the native file choosers (folder, save, open) have in common: the
// shape of an answer, the validation doubles' answers, and running a modal
// chooser on the calling thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

typedef struct _GFile GFile;
typedef struct _GtkFileChooser GtkFileChooser;

namespace quorvellin::platform {

struct ChosenPath {
  // A URL (to be converted by the caller) rather than a local path.
  bool is_url = false;
  // The path's bytes, or the URL's text.
  std::string text;
};

// True when the text begins with a URL scheme followed by ':'.
bool looks_like_url(std::string_view text);

// A validation double's answer: a URL when it begins with a scheme.
ChosenPath scripted_path(std::string_view value);

// The place's local path, else its URL; nothing when it has neither.
std::optional<ChosenPath> chosen_path(GFile* file);

enum class ChooserAction { SelectFolder, Save };

// Shows a native chooser and waits on this thread until it closes; GTK is
// started here first when nothing has started it, and without a display the
// answer is the failure `no_display`. `prepare` adds what the dialog needs
// (name, filters). Nothing when the user cancels.
Result<std::optional<ChosenPath>> run_chooser_dialog(ChooserAction action, const std::string& title,
                                                     std::string_view no_display,
                                                     const std::function<void(GtkFileChooser*)>& prepare = {});

}  // namespace quorvellin::platform
