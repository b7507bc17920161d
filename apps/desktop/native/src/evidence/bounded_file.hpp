#pragma once
// Reading files whole without trusting them: each read opens the file once,
// never blocks on a FIFO, checks on the opened descriptor that it is a
// regular file and reads at most its limit plus one byte, so a /proc file or
// a file that grows after its size was looked at cannot exhaust memory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace quorvellin::evidence {

// Owns one file descriptor (-1 for none).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// The text of an errno value.
std::string system_error_text(int error);

enum class ReadProblem { System, NotRegular, TooLarge };
struct ReadFailure {
  ReadProblem problem = ReadProblem::System;
  std::string text;  // the system's text for ReadProblem::System
  int error = 0;     // its errno
};
using BoundedRead = std::expected<std::string, ReadFailure>;

// Opens `name` relative to `dir_fd` (AT_FDCWD for a plain path), following a
// final symbolic link only when asked, and reads it whole.
BoundedRead read_bounded_at(int dir_fd, const std::filesystem::path& name, std::uint64_t limit, bool follow_links);
inline BoundedRead read_bounded(const std::filesystem::path& path, std::uint64_t limit) {
  return read_bounded_at(-100 /* AT_FDCWD */, path, limit, true);
}

// Fails with the system's text when the file cannot be opened or read, and
// when it is a link, not a regular file or holds more than `limit` bytes.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit);

}  // namespace quorvellin::evidence
