/*
 * Turns the answers of native GTK file choosers into ChosenPath values. A local path is used when
 * GIO has one, otherwise the place's URI, and scripted answers get a scheme test.
 */
#include "platform/chooser_dialog.hpp"

#include <memory>

#include <gtk/gtk.h>

namespace quorvellin::platform {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool looks_like_url(std::string_view text) {
  if (text.empty() || !is_ascii_alpha(text[0])) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return true;
    if (!is_ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

ChosenPath scripted_path(std::string_view value) { return ChosenPath{looks_like_url(value), std::string(value)}; }

std::optional<ChosenPath> chosen_path(GFile* file) {
  if (file == nullptr) return std::nullopt;
  // A local path wins over the URI; each string GIO returns is copied into the answer and then
  // freed.
  if (gchar* path = g_file_get_path(file)) {
    ChosenPath chosen{false, path};
    g_free(path);
    return chosen;
  }
  if (gchar* uri = g_file_get_uri(file)) {
    ChosenPath chosen{true, uri};
    g_free(uri);
    return chosen;
  }
  return std::nullopt;
}

Result<std::optional<ChosenPath>> run_chooser_dialog(ChooserAction action, const std::string& title,
                                                     std::string_view no_display,
                                                     const std::function<void(GtkFileChooser*)>& prepare) {
  // The window process has initialised GTK already; the command tool and the
  // headless host have not, and a machine without a display cannot show a
  // dialog at all.
  if (gdk_display_get_default() == nullptr && !gtk_init_check(nullptr, nullptr)) return fail(std::string(no_display));
  const GtkFileChooserAction gtk_action =
      action == ChooserAction::Save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  // No parent window is given, and the button labels are left at their defaults.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), nullptr, gtk_action, nullptr, nullptr);
  const auto release = std::unique_ptr<GtkFileChooserNative, void (*)(GtkFileChooserNative*)>(
      dialog, [](GtkFileChooserNative* d) { g_object_unref(d); });
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (prepare) prepare(chooser);
  // Cancelling, closing or any other response gives an empty optional, not a failure.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) != GTK_RESPONSE_ACCEPT) return std::optional<ChosenPath>{};
  GFile* file = gtk_file_chooser_get_file(chooser);
  auto chosen = chosen_path(file);
  // The chooser hands back a new reference, which is released once the path has been copied.
  if (file != nullptr) g_object_unref(file);
  return chosen;
}

}  // namespace quorvellin::platform
