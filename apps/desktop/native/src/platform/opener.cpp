/*
 * Opens a local path with the desktop's default handler through GIO, once the path's status can be
 * read. In validation mode, with the opener log variable set, the path is appended to that log
 * instead of being launched.
 */
#include "platform/opener.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include <gio/gio.h>


namespace quorvellin::platform {
namespace {

Status record_opened_path(const char* log_file, const std::filesystem::path& path) {
  const int fd = ::open(log_file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  std::string line = path.native();
  line.push_back('\n');
  // One write of a short line keeps concurrent appends whole.
  const ssize_t written = ::write(fd, line.data(), line.size());
  // errno is saved before close can change it. A short write that set no error is reported as EIO.
  const int saved = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(line.size())) return fail(std::strerror(written < 0 ? saved : EIO));
  return {};
}

Status launch_default(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  g_object_unref(file);
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!launched) {
    std::string text = error != nullptr ? error->message : "the path could not be opened";
    if (error != nullptr) g_error_free(error);
    return fail(std::move(text));
  }
  return {};
}

}  // namespace

Status open_local_path(bool validation_mode, const std::filesystem::path& path, OsErrorText form) {
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (ec) return fail(os_error_text(ec, form));
  if (validation_mode) {
    // In validation mode with the variable unset, the real launch still runs.
    if (const char* log_file = std::getenv(kOpenerLogVariable)) return record_opened_path(log_file, path);
  }
  return launch_default(path);
}

}  // namespace quorvellin::platform
