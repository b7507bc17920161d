/*
 * Builds the two readiness JSON texts, and writes a text straight into a named file, creating or
 * truncating it and looping until every byte is written.
 */
#include "shell/readiness.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/record.hpp"

namespace quorvellin::shell {

Result<std::string> validation_ready_text(std::int64_t latest_migration, std::string_view manifest_text) {
  const json::Value manifest = QV_TRY(json::parse(manifest_text));
  // Gives null when the manifest is not an object or lacks the name, so an array manifest still
  // yields a ready text.
  const auto member = [&](const char* name) -> json::Value {
    if (!manifest.is_object()) return nullptr;
    const auto it = manifest.find(name);
    return it == manifest.end() ? json::Value(nullptr) : *it;
  };
  // Objects keep their members in ascending byte order of their names.
  json::Value ready = json::Value::object();
  ready["databaseFile"] = "quorvellin.db";
  ready["latestMigration"] = latest_migration;
  ready["schemaVersion"] = 1;
  ready["sourceTreeFileCount"] = member("fileCount");
  ready["sourceTreeHash"] = member("treeHash");
  return json::dump_pretty(ready);
}

std::string frontend_ready_text() {
  json::Value ready = json::Value::object();
  ready["frontendLoaded"] = true;
  ready["schemaVersion"] = 1;
  return json::dump_pretty(ready);
}

Status write_file_in_place(const std::filesystem::path& file, std::string_view text) {
  const auto system_failure = [&](int error) {
    return fail(fmt::format("cannot write {}: {}", file.string(), std::strerror(error)));
  };
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return system_failure(errno);
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    // An interrupted write is retried; a short write advances written, and the loop goes on for
    // the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved before close, which may overwrite it.
      const int error = errno;
      ::close(fd);
      return system_failure(error);
    }
    written += static_cast<size_t>(n);
  }
  // A failing close still fails the call.
  if (::close(fd) != 0) return system_failure(errno);
  return {};
}

}  // namespace quorvellin::shell
