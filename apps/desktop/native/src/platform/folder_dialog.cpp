#include "platform/folder_dialog.hpp"

#include <cstdlib>
#include <memory>

#include <gtk/gtk.h>


namespace quorvellin::platform {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

Result<std::optional<PickedFolder>> scripted_answer(std::string_view value) {
  if (value == "cancel") return std::optional<PickedFolder>{};
  return std::optional<PickedFolder>{PickedFolder{looks_like_url(value), std::string(value)}};
}

Result<std::optional<PickedFolder>> run_native_dialog(std::string_view title) {
  // The window process has initialised GTK already; the command tool has not,
  // and a machine without a display cannot show a dialog at all.
  if (gdk_display_get_default() == nullptr && !gtk_init_check(nullptr, nullptr)) {
    return fail("folder dialog needs a graphical display");
  }
  const std::string title_text(title);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title_text.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  const auto release = std::unique_ptr<GtkFileChooserNative, void (*)(GtkFileChooserNative*)>(
      dialog, [](GtkFileChooserNative* d) { g_object_unref(d); });
  const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
  if (response != GTK_RESPONSE_ACCEPT) return std::optional<PickedFolder>{};

  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (gchar* filename = gtk_file_chooser_get_filename(chooser)) {
    PickedFolder picked{false, filename};
    g_free(filename);
    return std::optional<PickedFolder>{std::move(picked)};
  }
  if (gchar* uri = gtk_file_chooser_get_uri(chooser)) {
    PickedFolder picked{true, uri};
    g_free(uri);
    return std::optional<PickedFolder>{std::move(picked)};
  }
  return std::optional<PickedFolder>{};
}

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

Result<std::optional<PickedFolder>> pick_folder(bool validation_mode, std::string_view title) {
  if (validation_mode) {
    if (const char* scripted = std::getenv(kFolderDialogVariable)) return scripted_answer(scripted);
  }
  return run_native_dialog(title);
}

}  // namespace quorvellin::platform
