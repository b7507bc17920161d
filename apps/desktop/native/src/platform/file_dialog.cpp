/*
 * Offers open-file dialogs for one or several files, answered by environment variables in
 * validation mode and otherwise by GTK's native chooser. A real dialog becomes a shared job posted
 * to the GTK thread, through the installed poster or through a GTK thread of its own. The caller
 * then blocks on the job's promise until the response handler fills it.
 */
#include "platform/file_dialog.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <gtk/gtk.h>

#include "core/record.hpp"

namespace quorvellin::platform {
namespace {

using Entries = std::vector<PickedEntry>;
using DialogAnswer = Result<std::optional<Entries>>;

// Guards g_poster, which set_dialog_main_loop writes from any thread while workers read it.
std::mutex g_poster_mutex;
MainLoopPoster g_poster;

void log_dialog(const FileDialogOptions& options, bool multiple) {
  const char* log = std::getenv(kDialogLogVariable);
  // Logging is off when the variable is unset or empty.
  if (log == nullptr || *log == '\0') return;
  std::string line = "{\"title\":";
  json::append_string(line, options.title);
  line += ",\"filters\":[";
  for (std::size_t i = 0; i < options.filters.size(); ++i) {
    if (i > 0) line += ',';
    line += "{\"name\":";
    json::append_string(line, options.filters[i].name);
    line += ",\"extensions\":[";
    for (std::size_t j = 0; j < options.filters[i].extensions.size(); ++j) {
      if (j > 0) line += ',';
      json::append_string(line, options.filters[i].extensions[j]);
    }
    line += "]}";
  }
  line += multiple ? "],\"multiple\":true}\n" : "],\"multiple\":false}\n";
  const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write per line keeps lines of concurrent dialogs whole.
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// ---- the real dialog, on the GTK thread ----------------------------------

struct DialogJob {
  FileDialogOptions options;
  bool multiple = false;
  std::promise<DialogAnswer> answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the heap copy of the job's pointer that show_dialog gave the signal and frees it on
  // return; the job lives until its promise is set.
  std::unique_ptr<std::shared_ptr<DialogJob>> job(static_cast<std::shared_ptr<DialogJob>*>(data));
  std::optional<Entries> entries;
  if (response == GTK_RESPONSE_ACCEPT) {
    entries.emplace();
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = files; item != nullptr; item = item->next) {
      // A file that chosen_path cannot convert still yields an entry, so the list keeps the
      // dialog's count and order.
      entries->push_back(chosen_path(G_FILE(item->data)).value_or(ChosenPath{true, ""}));
    }
    g_slist_free_full(files, g_object_unref);
  }
  g_object_unref(dialog);
  (*job)->answer.set_value(std::move(entries));
}

void show_dialog(const std::shared_ptr<DialogJob>& job) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(job->options.title.c_str(), nullptr,
                                                             GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, job->multiple);
  for (const FileFilter& filter : job->options.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, case_insensitive_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
  // The heap copy keeps the job alive while the dialog is open; on_response deletes it.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new std::shared_ptr<DialogJob>(job));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Without a window, one thread of our own initialises GTK and runs its loop.
bool own_gtk_thread_started() {
  // Initialised once, even under concurrent calls; a failed GTK start is remembered, so later
  // calls fail at once.
  static const bool available = [] {
    std::promise<bool> ready;
    auto started = ready.get_future();
    std::thread([ready = std::move(ready)]() mutable {
      if (!gtk_init_check(nullptr, nullptr)) {
        ready.set_value(false);
        return;
      }
      GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
      // Signalled only after the loop exists, so dialogs queued on the default context after this
      // are run by this loop.
      ready.set_value(true);
      g_main_loop_run(loop);
    }).detach();
    return started.get();
  }();
  return available;
}

DialogAnswer run_native_dialog(const FileDialogOptions& options, bool multiple) {
  auto job = std::make_shared<DialogJob>();
  job->options = options;
  job->multiple = multiple;
  auto answer = job->answer.get_future();
  MainLoopPoster poster;
  {
    // Copied under the lock and called outside it, so a poster installed meanwhile neither races
    // with nor blocks this call.
    const std::lock_guard lock(g_poster_mutex);
    poster = g_poster;
  }
  if (poster) {
    poster([job] { show_dialog(job); });
  } else {
    if (!own_gtk_thread_started()) return fail("file dialog needs a graphical display");
    // Queues show_dialog once on the default context, which the own GTK thread runs; the destroy
    // notifier frees the heap copy.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          show_dialog(*static_cast<std::shared_ptr<DialogJob>*>(data));
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<DialogJob>(job), [](gpointer data) { delete static_cast<std::shared_ptr<DialogJob>*>(data); });
  }
  // Blocks until on_response sets the promise; on the GTK thread itself this would wait for a
  // response that loop can never deliver.
  return answer.get();
}

DialogAnswer pick(bool validation_mode, const FileDialogOptions& options, bool multiple) {
  if (validation_mode) {
    log_dialog(options, multiple);
    if (const char* scripted = std::getenv(multiple ? kFilesDialogVariable : kFileDialogVariable)) {
      const std::string_view value(scripted);
      // A cancel is a success holding no entries, unlike an empty multi-file value, which answers
      // an empty list.
      if (value == "cancel") return std::optional<Entries>{};
      Entries entries;
      if (!multiple) {
        entries.push_back(scripted_path(value));
      } else if (!value.empty()) {
        std::size_t start = 0;
        while (true) {
          const std::size_t end = value.find('\n', start);
          // With end at npos the substring runs to the end: "a\nb" gives "a" and "b", and "a\n"
          // gives "a" and an empty entry.
          entries.push_back(scripted_path(value.substr(start, end - start)));
          if (end == std::string_view::npos) break;
          start = end + 1;
        }
      }
      return std::optional<Entries>{std::move(entries)};
    }
  }
  return run_native_dialog(options, multiple);
}

}  // namespace

// Only ASCII letters get both cases and other bytes are copied, so "Mp3" becomes "*.[mM][pP]3".
std::string case_insensitive_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    if (lower || upper) {
      const char l = lower ? c : static_cast<char>(c - 'A' + 'a');
      pattern += '[';
      pattern += l;
      pattern += static_cast<char>(l - 'a' + 'A');
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

Result<std::optional<PickedEntry>> pick_file(bool validation_mode, const FileDialogOptions& options) {
  auto entries = QV_TRY(pick(validation_mode, options, false));
  // A cancel and an accepted dialog with no files both answer nothing.
  if (!entries || entries->empty()) return std::optional<PickedEntry>{};
  return std::optional<PickedEntry>{std::move(entries->front())};
}

Result<std::optional<std::vector<PickedEntry>>> pick_files(bool validation_mode, const FileDialogOptions& options) {
  return pick(validation_mode, options, true);
}

// An empty poster sends later dialogs back to the own GTK thread.
void set_dialog_main_loop(MainLoopPoster post) {
  const std::lock_guard lock(g_poster_mutex);
  g_poster = std::move(post);
}

}  // namespace quorvellin::platform
