/*
 * Implements the page's opener in two forms. The desktop form launches addresses through GIO's
 * default handler. It reveals files through the session bus's file-manager interface, falling back
 * to opening the containing folder. The recording form logs each call as one JSON line. Both forms
 * run the same checks first, so a refused address or path fails alike in tests and in real use.
 */
#include "platform/page_opener.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "core/record.hpp"
#include "platform/notifications.hpp"

namespace quorvellin::platform {
namespace fs = std::filesystem;
namespace {

constexpr int kFileManagerTimeoutMs = 5000;

std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

Status launch(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  const std::string text = fmt::format("cannot open {}: {}", uri, error ? error->message : "unknown error");
  if (error) g_error_free(error);
  return fail(text);
}

// The file manager's own "show this item" call, else the folder itself.
Status show_in_folder(const std::string& path) {
  const std::string uri = file_uri(path);
  // With no session bus, or no reply within kFileManagerTimeoutMs, control falls through to
  // opening the folder below.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    // ShowItems takes a null-terminated list of URIs and a startup id, left empty here.
    const gchar* items[] = {uri.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs,
        nullptr, nullptr);
    g_object_unref(bus);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return {};
    }
  }
  const fs::path target(path);
  // A folder opens as itself, and a file opens its parent: /tmp/report.pdf opens /tmp.
  return launch(file_uri(fs::is_directory(target) ? target.string() : target.parent_path().string()));
}

class DesktopOpener final : public PageOpener {
 public:
  Status open_url(std::string_view url) override {
    QV_CHECK(check_openable_url(url));
    return launch(std::string(url));
  }
  Status reveal(std::string_view path) override {
    QV_CHECK(check_revealable_path(path));
    return show_in_folder(std::string(path));
  }
};

class RecordingOpener final : public PageOpener {
 public:
  explicit RecordingOpener(std::string path) : path_(std::move(path)) {}
  Status open_url(std::string_view url) override {
    QV_CHECK(check_openable_url(url));
    return record("open_url", url);
  }
  Status reveal(std::string_view path) override {
    QV_CHECK(check_revealable_path(path));
    return record("reveal", path);
  }

 private:
  Status record(std::string_view action, std::string_view target) {
    // An empty log path makes the double drop each call, after the checks have passed.
    if (path_.empty()) return {};
    json::Value line = json::Value::object();
    line["action"] = std::string(action);
    line["target"] = std::string(target);
    return append_json_line(path_, json::dump(line));
  }
  std::string path_;
};

}  // namespace

Status check_openable_url(std::string_view url) {
  // Any control byte below 0x20, or 0x7f, refuses the whole address, so a line feed or tab cannot
  // ride along.
  const bool clean = std::none_of(url.begin(), url.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
  const std::size_t colon = url.find(':');
  // Without a colon the scheme stays empty and both forms below fail. The scheme is lower-cased,
  // so "HTTPS:" counts as "https".
  std::string scheme(url.substr(0, colon == std::string_view::npos ? 0 : colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  const bool web = (scheme == "http" || scheme == "https") && url.substr(colon + 1).starts_with("//") &&
                   url.size() > colon + 3;
  const bool contact = (scheme == "mailto" || scheme == "tel") && url.size() > colon + 1;
  if (!clean || !(web || contact)) return fail(fmt::format("address not allowed for opening: {}", url));
  return {};
}

Status check_revealable_path(std::string_view path) {
  const fs::path target(path);
  std::error_code ec;
  // An error from exists counts as missing, as do relative paths and any NUL byte.
  if (path.empty() || !target.is_absolute() || path.find('\0') != std::string_view::npos ||
      !fs::exists(target, ec)) {
    return fail(fmt::format("no such file or folder: {}", path));
  }
  return {};
}

std::unique_ptr<PageOpener> PageOpener::create(bool validation_mode, const char* log_path) {
  if (validation_mode) return std::make_unique<RecordingOpener>(log_path ? log_path : "");
  return std::make_unique<DesktopOpener>();
}

}  // namespace quorvellin::platform
