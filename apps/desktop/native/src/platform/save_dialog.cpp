/*
 * Asks where to save a file. In validation mode the request may be logged as a JSON line and the
 * answer scripted by a variable. Otherwise a GTK save chooser is shown, with overwrite
 * confirmation, the suggested name and the request's filters. That chooser runs on the thread that
 * owns GTK's default main context, and a caller on any other thread blocks until it answers.
 */
#include "platform/save_dialog.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>

#include <gtk/gtk.h>

namespace quorvellin::platform {
namespace {

using Answer = Result<std::optional<ChosenLocation>>;

Status append_log_line(const char* file, const SaveDialogRequest& request) {
  const std::string line = json::to_text(request) + "\n";
  const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  const bool complete = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // errno is kept before close can change it.
  const int error = errno;
  ::close(fd);
  if (!complete) return fail(std::strerror(error));
  return {};
}

Answer run_native_dialog(const SaveDialogRequest& request) {
  return run_chooser_dialog(ChooserAction::Save, request.title, "save dialog needs a graphical display",
                            [&](GtkFileChooser* chooser) {
                              gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
                              gtk_file_chooser_set_current_name(chooser, request.fileName.c_str());
                              for (const auto& filter : request.filters) {
                                GtkFileFilter* entry = gtk_file_filter_new();
                                gtk_file_filter_set_name(entry, filter.name.c_str());
                                for (const auto& extension : filter.extensions) {
                                  // Each extension becomes a glob: "pdf" gives "*.pdf".
                                  gtk_file_filter_add_pattern(entry, ("*." + extension).c_str());
                                }
                                gtk_file_chooser_add_filter(chooser, entry);  // takes the floating reference
                              }
                            });
}

// GTK belongs to the thread that runs its main loop. When another thread runs
// the loop (the window), the dialog is handed to it and this thread waits;
// when none does, nothing else uses GTK and the dialog runs here.
Answer run_on_gtk_thread(const SaveDialogRequest& request) {
  GMainContext* context = g_main_context_default();
  // Acquiring succeeds only when no other thread owns the context. It is released at once, and the
  // dialog runs on this thread.
  if (g_main_context_acquire(context)) {
    g_main_context_release(context);
    return run_native_dialog(request);
  }
  struct Call {
    const SaveDialogRequest* request;
    std::promise<Answer> answer;
  } call{&request, {}};
  auto answered = call.answer.get_future();
  // The callback runs on the owning thread's loop and returns G_SOURCE_REMOVE, so it runs only
  // once.
  g_main_context_invoke(
      context,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<Call*>(data);
        pending->answer.set_value(run_native_dialog(*pending->request));
        return G_SOURCE_REMOVE;
      },
      &call);
  return answered.get();
}

}  // namespace

Answer choose_save_location(bool validation_mode, const SaveDialogRequest& request) {
  if (validation_mode) {
    const char* log = std::getenv(kSaveDialogLogVariable);
    const char* scripted = std::getenv(kSaveDialogVariable);
    // The request is logged before the script is read, so a test sees it even when the answer is
    // scripted.
    if (log != nullptr) QV_CHECK(append_log_line(log, request));
    if (scripted != nullptr) {
      const std::string_view value(scripted);
      // "cancel" answers as though the user dismissed the dialog; any other value goes to
      // scripted_path.
      if (value == "cancel") return std::optional<ChosenLocation>{};
      return std::optional<ChosenLocation>{scripted_path(value)};
    }
  }
  // Reached outside validation mode, and in it when no answer is scripted.
  return run_on_gtk_thread(request);
}

}  // namespace quorvellin::platform
