/*
 * Replaces a file's contents so that readers see either the old bytes or the new ones. The bytes
 * go to a randomly named hidden sibling, which is synced, closed and renamed over the target, and
 * then the directory is synced. A byte-for-byte comparison first skips the write when the target
 * already matches. Each failure after the sibling is created unlinks it.
 */
#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

namespace quorvellin {
namespace {

// Answers true only for a regular file whose size equals the byte count and whose contents read
// back equal; O_NOFOLLOW refuses a symlink. Any open, stat or read failure counts as different, so
// the write goes ahead.
bool same_contents(const std::filesystem::path& target, std::string_view bytes) {
  const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat info {};
  bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              static_cast<std::size_t>(info.st_size) == bytes.size();
  std::size_t offset = 0;
  char buffer[65536];
  while (same && offset < bytes.size()) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      same = false;
      break;
    }
    const auto count = static_cast<std::size_t>(n);
    if (offset + count > bytes.size() || std::memcmp(buffer, bytes.data() + offset, count) != 0) {
      same = false;
    }
    offset += count;
  }
  ::close(fd);
  return same && offset == bytes.size();
}

std::string random_suffix() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  return fmt::format("{:016x}", engine());
}

// The temporary sibling is named after the target so that a leftover can be
// recognised, but cut (never inside a UTF-8 sequence) so that the dot, the
// random suffix and ".tmp" still fit a file name's 255 bytes: a target whose
// own name is close to that limit must still be writable.
std::string temporary_stem(const std::string& name) {
  constexpr std::size_t kMaxStemBytes = 255 - 22;  // "." + "." + 16 digits + ".tmp"
  if (name.size() <= kMaxStemBytes) return name;
  std::size_t cut = kMaxStemBytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

}  // namespace

Result<WriteOutcome> write_file_atomically(const std::filesystem::path& target,
                                           std::string_view bytes, OsErrorText form) {
  if (same_contents(target, bytes)) return WriteOutcome::Unchanged;

  const std::filesystem::path temporary =
      target.parent_path() / fmt::format(".{}.{}.tmp", temporary_stem(target.filename().string()), random_suffix());
  // O_EXCL makes the create fail rather than reuse an existing file if the random name collides.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error_text(errno, form));

  auto abandon = [&](int error) -> Result<WriteOutcome> {
    ::close(fd);
    ::unlink(temporary.c_str());
    return fail(os_error_text(error, form));
  };

  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      // An interrupted write is retried, and a short write loops on from where it stopped.
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail(os_error_text(error, form));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail(os_error_text(error, form));
  }
  // Make the rename itself durable.
  const int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory that cannot be opened or synced does not fail the write, since the rename has
  // already taken effect.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return WriteOutcome::Written;
}

}  // namespace quorvellin
