/*
 * Implements the descriptor owner and the bounded reads declared in the header. read_bounded_at
 * does the single open, the fstat type and size check and the growing read loop. read_regular_file
 * adds an lstat before opening and maps each ReadProblem to a failure text.
 */
#include "evidence/bounded_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvellin::evidence {

// The header's read_bounded passes -100 literally; this assertion ties that number to AT_FDCWD.
static_assert(AT_FDCWD == -100);

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// A self-move is skipped. Otherwise the held descriptor is closed before the other's is taken.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

std::string system_error_text(int error) { return std::strerror(error); }

BoundedRead read_bounded_at(int dir_fd, const std::filesystem::path& name, std::uint64_t limit, bool follow_links) {
  // System failures carry both errno's text and its number.
  const auto system = [](int error) { return std::unexpected(ReadFailure{ReadProblem::System, system_error_text(error), error}); };
  // O_NONBLOCK: a FIFO put in the file's place never blocks the open or the read.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
  const UniqueFd fd(::openat(dir_fd, name.c_str(), flags));
  if (fd.get() < 0) {
    // With O_NOFOLLOW a final symbolic link makes openat fail with ELOOP. That case is reported as
    // NotRegular, not as a system error.
    if (errno == ELOOP && !follow_links) return std::unexpected(ReadFailure{ReadProblem::NotRegular, {}});
    return system(errno);
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return system(errno);
  if (!S_ISREG(opened.st_mode)) return std::unexpected(ReadFailure{ReadProblem::NotRegular, {}});

  std::string bytes;
  // A negative st_size counts as 0. The buffer holds one byte more than reported, so an unchanged
  // 10-byte file fills 10 of 11 bytes and the next read returns 0 without a resize.
  const auto reported = static_cast<std::uint64_t>(std::max<off_t>(opened.st_size, 0));
  if (reported > limit) return std::unexpected(ReadFailure{ReadProblem::TooLarge, {}});
  bytes.resize(static_cast<std::size_t>(reported + 1));
  std::size_t filled = 0;
  while (true) {
    // Growth stays within limit + 1. For example, a /proc file reported as 0 bytes starts at 1
    // byte, then grows to 65538 and keeps doubling. Once a buffer larger than the limit is full,
    // the read fails as TooLarge.
    if (filled == bytes.size()) {
      if (bytes.size() > limit) return std::unexpected(ReadFailure{ReadProblem::TooLarge, {}});
      // Grown since fstat (or a size-0 /proc file): keep going, up to limit + 1.
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit + 1, bytes.size() * 2 + 65536)));
    }
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      // An interrupted read is retried, not reported.
      if (errno == EINTR) continue;
      return system(errno);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // This catches a file that filled the last allowed byte and then ended.
  if (filled > limit) return std::unexpected(ReadFailure{ReadProblem::TooLarge, {}});
  bytes.resize(filled);
  return bytes;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit) {
  // Checked before opening too, so that a device is never opened at all.
  struct stat before {};
  // lstat does not follow links, so a link fails here with the not-regular text.
  if (::lstat(path.c_str(), &before) != 0) return fail(system_error_text(errno));
  if (!S_ISREG(before.st_mode)) return fail("不是普通文件");
  auto bytes = read_bounded_at(AT_FDCWD, path, limit, false);
  if (bytes) return std::move(*bytes);
  switch (bytes.error().problem) {
    case ReadProblem::NotRegular:
      return fail("不是普通文件");
    case ReadProblem::TooLarge:
      return fail("文件大于允许的大小");
    case ReadProblem::System:
      break;
  }
  return fail(std::move(bytes.error().text));
}

}  // namespace quorvellin::evidence
