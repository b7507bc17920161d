/*
 * Finds where the program keeps its data and holds that place for a single process. The normal
 * folder is an absolute XDG_CONFIG_HOME, else an absolute HOME plus ".config", else the password
 * database's home directory, joined with the application identifier. When the validation variable
 * is set, it replaces that folder with an existing directory that, once canonical, sits strictly
 * below the canonical system temporary directory. That directory's last component must be valid
 * UTF-8 and start with the profile prefix. It must be owned by the effective user and writable by
 * neither group nor others. DataDirectoryLock then takes a non-blocking exclusive flock on a file
 * inside the chosen directory.
 */
#include "shell/data_directory.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "shell/configuration.hpp"

namespace quorvellin::shell {
namespace fs = std::filesystem;
namespace {

constexpr const char* kOutsideProfile = "validation data directory is outside the allowed temporary profile";

// Decodes each multi-byte sequence into its code point. It rejects a stray continuation byte, a
// missing continuation byte, an overlong form (below the smallest value its length may carry),
// anything above 0x10FFFF and UTF-16 surrogates. For example, C0 80 decodes to 0, which is below
// 0x80, so it fails.
bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    std::uint32_t point = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      point = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      point = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      point = c & 0x07;
    } else {
      return false;
    }
    // A lead byte whose continuation bytes would run past the end fails here rather than reading
    // outside the text.
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (point < kMin[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// True when every component of `prefix` opens `path`.
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  // Compares whole components, not characters, so "/tmp" opens "/tmp/x" but not "/tmpx". Both
  // paths are canonical by the time this is called.
  auto it = path.begin();
  for (const auto& part : prefix) {
    if (it == path.end() || *it != part) return false;
    ++it;
  }
  return true;
}

std::string env_absolute(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value != '/') return {};  // unset, empty or relative counts as unset
  return value;
}

}  // namespace

bool validation_mode() { return std::getenv(kValidationDirVariable) != nullptr; }

Result<fs::path> default_app_data_folder() {
  fs::path config = env_absolute("XDG_CONFIG_HOME");
  if (config.empty()) {
    std::string home = env_absolute("HOME");
    if (home.empty()) {
      // The lookup leaves `home` empty if it fails, finds no entry, or yields a relative
      // directory; the fixed buffer bounds the entry's strings.
      std::vector<char> buffer(16384);
      passwd entry{};
      passwd* found = nullptr;
      if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
          found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        home = found->pw_dir;
      }
    }
    if (home.empty()) return fail("the user's configuration folder cannot be found");
    config = fs::path(home) / ".config";
  }
  return config / std::string(kIdentifier);
}

Result<fs::path> validation_data_directory(const fs::path& default_dir) {
  const char* variable = std::getenv(kValidationDirVariable);
  if (variable == nullptr) return default_dir;

  std::error_code ec;
  const fs::path candidate = fs::canonical(fs::path(variable), ec);
  if (ec || std::string_view(variable).empty()) return fail("validation data directory must already exist");

  const fs::path reported_temp = fs::temp_directory_path(ec);
  if (ec) return fail("system temporary directory is unavailable");
  const fs::path temp = fs::canonical(reported_temp, ec);
  if (ec) return fail("system temporary directory is unavailable");

  const std::string name = candidate.filename().string();
  const bool name_passes = valid_utf8(name) && name.starts_with(kValidationDirPrefix);
  // The temporary directory itself is refused, so a profile must be a directory below it.
  if (candidate == temp) return fail(kOutsideProfile);
  if (!name_passes || !starts_with_components(candidate, temp)) return fail(kOutsideProfile);

  // The temporary directory is shared between users: the profile must be the
  // current user's and writable by nobody else.
  struct stat info {};
  if (stat(candidate.c_str(), &info) != 0) return fail("validation data directory must already exist");
  // Uses the effective user ID, and any group or other write bit rejects the profile even when the
  // owner matches.
  if (info.st_uid != geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return fail(kOutsideProfile);

  return candidate;
}

Result<fs::path> app_data_directory() {
  auto folder = QV_TRY(default_app_data_folder());
  return validation_data_directory(folder);
}

Result<DataDirectoryLock> DataDirectoryLock::acquire(const fs::path& data_dir) {
  const fs::path file = data_dir / "quorvellin.lock";
  // O_NOFOLLOW refuses a lock path that is a symbolic link, and O_CLOEXEC keeps the descriptor,
  // and so the lock, out of child processes.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(std::string("cannot open the data directory lock: ") + std::strerror(errno));
  int rc;
  // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting; only an
  // interrupted call is retried.
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // errno is saved first because close may overwrite it.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return fail("another instance is using this data directory");
    return fail(std::string("cannot lock the data directory: ") + std::strerror(error));
  }
  return DataDirectoryLock(fd);
}

DataDirectoryLock::~DataDirectoryLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace quorvellin::shell
