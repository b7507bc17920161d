/*
 * Low-level file and path helpers for installing and re-reading pack versions. It reads an
 * installed file up to a limit without blocking on special files, and writes a file in full and
 * syncs it. It moves a staged folder into place or removes it, and creates nested folders that
 * must stay inside a root once links are resolved. It joins stored relative paths and builds
 * folder stamps, version text and content-derived event ids. Descriptor owns one POSIX descriptor
 * so that every early return closes it.
 */
#include "knowledge_packs/version_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/helpers.hpp"
#include "workspace/path_rule.hpp"

namespace quorvellin::knowledge_packs {
namespace fs = std::filesystem;
namespace {

// Copying is deleted so that one descriptor is never closed twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Returns the result of ::close once, then holds -1, so the destructor does nothing after an
  // explicit close; write_synced_file closes explicitly to check the result.
  int close() {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

}  // namespace

std::string system_error_text(int error) { return std::strerror(error); }

// Answers nothing when the path is missing, a component is not a directory, open reports ENXIO, or
// the file is not regular. It reads at most limit + 1 bytes, so a result longer than limit shows
// the file exceeds it.
Result<std::optional<std::string>> read_installed_file(const fs::path& path, std::uint64_t limit) {
  // O_NONBLOCK: opening a FIFO returns at once instead of waiting for a writer.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ENXIO) return std::optional<std::string>{};
    return fail(system_error_text(errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(system_error_text(errno));
  if (!S_ISREG(info.st_mode)) return std::optional<std::string>{};
  const int flags = ::fcntl(fd.get(), F_GETFL);
  // Blocking reads are restored only after the file is known to be regular; an fcntl failure is
  // ignored.
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

  std::string bytes;
  // The first buffer is st_size capped at limit, plus one byte, so reaching end of file or growth
  // can be seen. With st_size 1000 the buffer is 1001 bytes: the read fills 1000, and the next
  // read returns 0. If the file grows, the buffer doubles up to limit + 1, and once that is full
  // the loop stops.
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), limit) + 1));
  std::size_t filled = 0;
  while (true) {
    if (filled == bytes.size()) {
      if (filled > limit) break;
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() * 2, limit + 1)));
    }
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return std::optional<std::string>{std::move(bytes)};
}

// exclusive adds O_EXCL, which fails if the file exists; otherwise an existing file is truncated.
// O_NOFOLLOW refuses a link as the last component. The data is synced before close, so it is on
// disk before the staging folder is renamed.
Status write_synced_file(const fs::path& path, std::string_view bytes, bool exclusive) {
  const int mode = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
  Descriptor fd(::open(path.c_str(), mode, 0644));
  if (fd.get() < 0) return fail(system_error_text(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (put == 0) return fail("failed to write whole buffer");
    written += static_cast<std::size_t>(put);
  }
  if (::fsync(fd.get()) != 0) return fail(system_error_text(errno));
  if (fd.close() != 0) return fail(system_error_text(errno));
  return {};
}

// Renames staging only when the writes succeeded. On any failure, including a failed rename,
// staging is removed with its errors ignored, and the failure is returned.
Status finish_staging(const fs::path& staging, const fs::path& version_folder, Status written) {
  if (written) {
    std::error_code ec;
    fs::rename(staging, version_folder, ec);
    if (ec) written = fail(ec.message());
  }
  if (!written) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  }
  return written;
}

// Compares component by component and is true only when inner has at least one non-empty component
// beyond outer. So /a/b is inside /a, /a is not inside /a, and /ab is not inside /a.
bool is_strictly_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  for (; i != inner.end(); ++i) {
    if (!i->empty()) return true;
  }
  return false;
}

// Creates each segment in turn and accepts one that already exists. After each step it resolves
// the folder and requires it to be strictly inside the previous resolved folder and to be a
// directory, so a segment that links elsewhere fails with escaped_text. It returns the unresolved
// path.
Result<fs::path> make_contained_folders(const fs::path& root, std::span<const std::string_view> segments,
                                        std::string_view escaped_text) {
  std::error_code ec;
  fs::path resolved_parent = fs::canonical(root, ec);
  if (ec) return fail(ec.message());
  fs::path folder = root;
  for (const std::string_view segment : segments) {
    folder /= std::string(segment);
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return fail(system_error_text(errno));
    fs::path resolved = fs::canonical(folder, ec);
    if (ec) return fail(ec.message());
    if (!is_strictly_inside(resolved, resolved_parent)) return fail(std::string(escaped_text));
    if (!fs::is_directory(resolved, ec)) return fail(system_error_text(ENOTDIR));
    resolved_parent = std::move(resolved);
  }
  return folder;
}

// "." segments are dropped, and every other segment is appended as it stands.
fs::path join_stored_path(const fs::path& base, std::string_view relative_path) {
  fs::path path = base;
  for (const std::string_view segment : workspace::split_segments(relative_path)) {
    if (segment != ".") path /= std::string(segment);
  }
  return path;
}

// Both ':' and '.' become '-', so "12:30:05.5Z" gives "12-30-05-5Z".
std::string folder_stamp(std::string_view rfc3339) {
  std::string stamp(rfc3339);
  std::replace(stamp.begin(), stamp.end(), '.', '-');
  std::replace(stamp.begin(), stamp.end(), ':', '-');
  return stamp;
}

// An absent version gives None; otherwise the result is Some("…") with quotes and backslashes
// escaped, so 1.0 gives Some("1.0").
std::string version_form(const std::optional<std::string>& version) {
  if (!version) return "None";
  std::string form = "Some(\"";
  for (const char c : *version) {
    if (c == '"' || c == '\\') form += '\\';
    form += c;
  }
  return form + "\")";
}

// Joins the pieces with ':', hashes them and keeps the first 24 hex characters after the prefix,
// so the same pieces always give the same id.
std::string event_id(std::string_view prefix, std::initializer_list<std::string_view> pieces) {
  std::string key;
  bool first = true;
  for (const std::string_view piece : pieces) {
    if (!first) key += ':';
    first = false;
    key += piece;
  }
  return std::string(prefix) + sha256_hex(key).substr(0, 24);
}

}  // namespace quorvellin::knowledge_packs
