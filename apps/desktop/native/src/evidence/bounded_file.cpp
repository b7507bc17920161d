#include "evidence/bounded_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace quorvellin::evidence {
namespace {

std::string system_text(int error) { return std::strerror(error); }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit) {
  // Checked before opening, so that opening a device or FIFO never happens.
  struct stat before {};
  if (::lstat(path.c_str(), &before) != 0) return fail(system_text(errno));
  if (!S_ISREG(before.st_mode)) return fail("不是普通文件");

  // O_NONBLOCK keeps a FIFO swapped in after the check from blocking the open.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return fail(system_text(errno));
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return fail(system_text(errno));
  if (!S_ISREG(opened.st_mode)) return fail("不是普通文件");

  std::string bytes;
  const std::uint64_t expected = static_cast<std::uint64_t>(opened.st_size);
  bytes.reserve(static_cast<std::size_t>(std::min(expected, limit) + 1));
  char buffer[65536];
  while (true) {
    const std::uint64_t room = limit + 1 - bytes.size();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, room));
    const ssize_t got = ::read(fd.get(), buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > limit) return fail("文件大于允许的大小");
  }
  return bytes;
}

}  // namespace quorvellin::evidence
