#include "platform/update_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <utility>

#include <fmt/format.h>

namespace quorvellin::platform {
namespace fs = std::filesystem;
namespace {

std::string errno_text() { return std::strerror(errno); }

Status refuse(std::string_view why, std::string_view name) {
  return fail(fmt::format("the update package is refused: {} ({})", why, name));
}

// The member's name with "." components and repeated slashes dropped; fails
// for absolute names, ".." components and control characters.
Result<std::string> clean_name(std::string_view name) {
  if (name.starts_with('/')) return fail("an absolute name");
  std::string clean;
  for (const unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return fail("a control character in a name");
  }
  while (!name.empty()) {
    const auto end = name.find('/');
    const std::string_view part = name.substr(0, end);
    name = end == std::string_view::npos ? std::string_view{} : name.substr(end + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return fail("a \"..\" component");
    if (!clean.empty()) clean += '/';
    clean += part;
  }
  return clean;
}

Status fsync_path(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("cannot open {}: {}", path.string(), errno_text()));
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) return fail(fmt::format("cannot flush {}: {}", path.string(), errno_text()));
  return {};
}

Status write_member(archive* in, const fs::path& file, mode_t mode, std::uint64_t& total, std::uint64_t limit) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(fmt::format("cannot create {}: {}", file.string(), errno_text()));
  Status result;
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      result = fail(fmt::format("the update package cannot be read: {}", archive_error_string(in)));
      break;
    }
    total += size;
    if (total > limit) {
      result = fail("the update package is refused: it unpacks to more than the limit");
      break;
    }
    if (::pwrite(fd, block, size, offset) != static_cast<ssize_t>(size)) {
      result = fail(fmt::format("cannot write {}: {}", file.string(), errno_text()));
      break;
    }
  }
  if (result && ::fsync(fd) != 0) result = fail(fmt::format("cannot flush {}: {}", file.string(), errno_text()));
  ::close(fd);
  return result;
}

Status unpack_members(archive* in, const fs::path& staging, const UnpackLimits& limits) {
  std::set<std::string> seen;
  std::set<fs::path> folders{staging};
  std::uint64_t total = 0;
  std::size_t members = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return fail(fmt::format("the update package cannot be read: {}", archive_error_string(in)));
    if (++members > limits.max_members) return refuse("too many members", "");
    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr) return refuse("a member without a name", "");
    const auto name = clean_name(raw);
    if (!name) return refuse(name.error(), raw);
    if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr) {
      return refuse("a link", raw);
    }
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR) return refuse("neither a file nor a folder", raw);
    const mode_t mode = archive_entry_perm(entry);
    if (mode & (S_ISUID | S_ISGID)) return refuse("a set-id bit", raw);
    if (name->empty()) {
      if (type == AE_IFDIR) continue;  // the top folder itself ("./")
      return refuse("a file without a name", raw);
    }
    if (!seen.insert(*name).second) return refuse("a repeated name", raw);
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.max_bytes - total) {
      return refuse("it unpacks to more than the limit", raw);
    }
    const fs::path target = staging / *name;
    std::error_code error;
    // Nothing but folders and files is ever made inside staging, so no
    // component of the target can lead outside it.
    fs::create_directories(type == AE_IFDIR ? target : target.parent_path(), error);
    if (error) return fail(fmt::format("cannot create {}: {}", target.string(), error.message()));
    for (fs::path p = type == AE_IFDIR ? target : target.parent_path(); p != staging; p = p.parent_path()) {
      folders.insert(p);
    }
    if (type == AE_IFDIR) {
      ::chmod(target.c_str(), (mode & 0777) | 0700);
      continue;
    }
    QV_CHECK(write_member(in, target, mode & 0777, total, limits.max_bytes));
  }
  const auto program = staging / kProgramName;
  if (!fs::is_regular_file(fs::symlink_status(program)) || !fs::is_regular_file(fs::symlink_status(staging / kInstallMarker))) {
    return fail("the update package is refused: it holds no installable program");
  }
  for (const auto& folder : folders) QV_CHECK(fsync_path(folder, O_DIRECTORY));
  return {};
}

// Whether `fd`, opened at `path`, is still what `path` names: a clean-up may
// have removed it in between.
bool still_named(int fd, const fs::path& path) {
  struct stat opened{};
  struct stat named{};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

// A name made by mkstemp/mkdtemp from `prefix`: the prefix and six more
// letters or digits.
bool is_temporary_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Whether nobody holds the file or folder at `path`; then it is removed
// under an exclusive lock, so a copy that had only just made it and then
// takes its hold finds it gone and makes another.
void remove_if_abandoned(const fs::path& path) {
  std::error_code error;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(fd, path)) fs::remove_all(path, error);
  ::close(fd);
}

}  // namespace

HeldPath::HeldPath(HeldPath&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}

HeldPath& HeldPath::operator=(HeldPath&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::exchange(other.path_, {});
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

HeldPath::~HeldPath() {
  if (fd_ >= 0) ::close(fd_);
}

Result<HeldPath> make_held_path(const fs::path& folder, std::string_view prefix, bool is_folder) {
  // Another copy's clean-up may take the new name before the hold is on it;
  // the hold then finds it gone, and another name is made.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = (folder / prefix).string() + "XXXXXX";
    int fd = -1;
    if (is_folder) {
      if (::mkdtemp(name.data()) == nullptr) return fail(errno_text());
      fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        const std::string why = errno_text();
        ::rmdir(name.c_str());
        return fail(why);
      }
    } else {
      fd = ::mkostemp(name.data(), O_CLOEXEC);
      if (fd < 0) return fail(errno_text());
    }
    int locked = 0;
    while ((locked = ::flock(fd, LOCK_SH)) != 0 && errno == EINTR) {
    }
    // Where the file system has no locks nothing is held, but no clean-up
    // can lock the path to remove it either.
    if (locked != 0 || still_named(fd, name)) return HeldPath(name, fd);
    ::close(fd);
  }
  return fail("the new name was removed each time it was made");
}

void remove_interrupted_updates(const fs::path& parent, const std::vector<std::string>& prefixes) {
  std::error_code error;
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (std::ranges::any_of(prefixes, [&](const std::string& prefix) { return is_temporary_name(name, prefix); })) {
      leftovers.push_back(it->path());
    }
  }
  for (const fs::path& leftover : leftovers) {
    const auto status = fs::symlink_status(leftover, error);
    if (error) continue;
    if (fs::is_regular_file(status) || fs::is_directory(status)) {
      remove_if_abandoned(leftover);
    } else {
      // Nobody makes links here: one goes itself, never what it leads to.
      fs::remove(leftover, error);
    }
  }
}

Result<fs::path> installed_program_folder() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail("cannot find the running program: " + error.message());
  const fs::path folder = exe.parent_path();
  if (!fs::is_regular_file(fs::symlink_status(folder / kInstallMarker))) {
    return fail("this copy of the program was not installed by an installer and cannot update itself");
  }
  return folder;
}

Status unpack_update_package(const fs::path& archive_file, const fs::path& staging, UnpackLimits limits) {
  std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), &archive_read_free);
  if (!in) return fail("the update package cannot be read");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_filename(in.get(), archive_file.c_str(), 1 << 16) != ARCHIVE_OK) {
    return fail(fmt::format("the update package cannot be read: {}", archive_error_string(in.get())));
  }
  return unpack_members(in.get(), staging, limits);
}

Status swap_program_folder(const fs::path& staging, const fs::path& program) {
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, program.c_str(), RENAME_EXCHANGE) != 0) {
    return fail(fmt::format("cannot exchange the program folder: {}", errno_text()));
  }
  const fs::path parent = program.parent_path();
  const fs::path previous = parent / ("." + program.filename().string() + ".previous");
  std::error_code error;
  if (fs::exists(fs::symlink_status(previous))) {
    // Moved aside first, so the old tree always has its one name.
    const fs::path older = parent / ("." + program.filename().string() + ".previous-removing");
    fs::remove_all(older, error);
    fs::rename(previous, older, error);
    fs::remove_all(older, error);
  }
  fs::rename(staging, previous, error);
  (void)fsync_path(parent, O_DIRECTORY);
  // The new program is in place; a previous copy that could not be kept is
  // no reason to fail.
  return {};
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    args.emplace_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

Status start_after_exit(const fs::path& program, const std::vector<std::string>& arguments) {
  // Everything the children need is made before fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<std::string> strings{program.string()};
  strings.insert(strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
  if (pidfd < 0) return fail(fmt::format("cannot start the new program: {}", errno_text()));
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pidfd);
    return fail(fmt::format("cannot start the new program: {}", errno_text()));
  }
  if (child == 0) {
    ::setsid();
    if (::fork() == 0) {
      // Waits until the old process has ended, so its data-directory lock and
      // bus name are gone, then drops every inherited descriptor.
      pollfd wait{pidfd, POLLIN, 0};
      while (::poll(&wait, 1, -1) < 0 && errno == EINTR) {
      }
      ::syscall(SYS_close_range, 3u, ~0u, 0u);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::_exit(0);
  }
  ::close(pidfd);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return {};
}

}  // namespace quorvellin::platform
