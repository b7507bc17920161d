/*
 * Implements the two notifiers that Notifier::create chooses between. The desktop one initialises
 * libnotify once, on first use, and answers "denied" when that init fails or no notification
 * server replies. Its show escapes the body, sets a sound hint and reports the server's error
 * text. The recording one turns each notification into a JSON line through append_json_line.
 */
#include "platform/notifications.hpp"

#include <fcntl.h>
#include <libnotify/notify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "core/record.hpp"
#include "shell/configuration.hpp"

namespace quorvellin::platform {
namespace {

class DesktopNotifier final : public Notifier {
 public:
  std::string permission() override {
    if (!ready()) return "denied";
    char* name = nullptr;
    // Asking the server for its name serves as the probe: success means a notification server
    // answered.
    const bool server = notify_get_server_info(&name, nullptr, nullptr, nullptr);
    g_free(name);
    return server ? "granted" : "denied";
  }

  Status show(std::string_view title, std::string_view body, bool sound) override {
    if (!ready()) return fail("notifications are not available");
    const std::string title_text(title);
    // Servers read the body as markup; titles and texts come from people and
    // models, so a link or image in them must stay text.
    gchar* body_text = g_markup_escape_text(body.data(), static_cast<gssize>(body.size()));
    NotifyNotification* notification =
        notify_notification_new(title_text.c_str(), *body_text ? body_text : nullptr, nullptr);
    g_free(body_text);
    if (sound) {
      // The freedesktop sound theme's name for an incoming message.
      notify_notification_set_hint(notification, "sound-name", g_variant_new_string("message-new-instant"));
    } else {
      notify_notification_set_hint(notification, "suppress-sound", g_variant_new_boolean(TRUE));
    }
    GError* error = nullptr;
    const bool shown = notify_notification_show(notification, &error);
    // The local reference is dropped once show has answered, whether it succeeded or not.
    g_object_unref(notification);
    if (shown) return {};
    const std::string text = fmt::format("cannot show the notification: {}", error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return fail(text);
  }

 private:
  bool ready() {
    // call_once runs notify_init exactly once, even for concurrent first callers. A failed init is
    // never retried, so every later call answers "denied" or fails.
    std::call_once(init_, [this] { initted_ = notify_init(std::string(shell::kProductName).c_str()); });
    return initted_;
  }
  std::once_flag init_;
  bool initted_ = false;
};

class RecordingNotifier final : public Notifier {
 public:
  explicit RecordingNotifier(std::string path) : path_(std::move(path)) {}
  std::string permission() override { return "granted"; }
  Status show(std::string_view title, std::string_view body, bool sound) override {
    // With no log path, the double accepts and drops every notification.
    if (path_.empty()) return {};
    json::Value line = json::Value::object();
    line["title"] = std::string(title);
    line["body"] = std::string(body);
    // The "sound" key appears only when sound was asked for.
    if (sound) line["sound"] = "default";
    return append_json_line(path_, json::dump(line));
  }

 private:
  std::string path_;
};

}  // namespace

Status append_json_line(const std::string& path, const std::string& line) {
  // One lock for the whole process keeps lines written by concurrent callers from interleaving.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
  const std::string text = line + "\n";
  // Anything short of the whole line in one write counts as a failure.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written) return fail(fmt::format("cannot write {}", path));
  return {};
}

std::unique_ptr<Notifier> Notifier::create(bool validation_mode, const char* log_path) {
  if (validation_mode) return std::make_unique<RecordingNotifier>(log_path ? log_path : "");
  return std::make_unique<DesktopNotifier>();
}

}  // namespace quorvellin::platform
