#pragma once
// Installing a verified update package on Linux. The package is a .tar.gz of
// the program folder; it is unpacked into a staging folder beside the program
// folder, refusing anything but plain files and folders, and the two folders
// are then exchanged in one step. The old tree stays as
// <parent>/.<folder name>.previous.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace quorvellin::platform {

// Marks a program folder that an update may replace.
inline constexpr const char* kInstallMarker = ".quorvellin-install";
inline constexpr const char* kProgramName = "quorvellin";

struct UnpackLimits {
  std::size_t max_members = 10'000;
  std::uint64_t max_bytes = 1ull << 30;
};

// A file or folder that this process made beside the program folder and is
// still writing or reading. It is held (a shared flock on it) for as long as
// this object lives, so that the clean-up of another running copy of the
// program leaves it alone; removing it stays with the owner.
class HeldPath {
 public:
  HeldPath() = default;
  HeldPath(HeldPath&& other) noexcept;
  HeldPath& operator=(HeldPath&& other) noexcept;
  HeldPath(const HeldPath&) = delete;
  HeldPath& operator=(const HeldPath&) = delete;
  ~HeldPath();

  const std::filesystem::path& path() const { return path_; }
  // Open for reading and writing on a file, for reading on a folder.
  int fd() const { return fd_; }

 private:
  friend Result<HeldPath> make_held_path(const std::filesystem::path&, std::string_view, bool);
  HeldPath(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

// A new private file (mode 0600) or folder (0700) in `folder`, named `prefix`
// and six letters or digits as mkstemp and mkdtemp name them, held before
// anyone else's clean-up can take it. Fails with the system's text.
Result<HeldPath> make_held_path(const std::filesystem::path& folder, std::string_view prefix, bool is_folder);

// Removes what interrupted installations left in `parent`: files, folders and
// links named by one of `prefixes` and six letters or digits, except what a
// running copy still holds. What cannot be removed is left for the next time.
void remove_interrupted_updates(const std::filesystem::path& parent, const std::vector<std::string>& prefixes);

// The folder of the running executable, when it holds the install marker.
Result<std::filesystem::path> installed_program_folder();

// Unpacks into `staging` (an existing empty folder), then requires
// `quorvellin` and the marker at the top. Written files are flushed to disk.
Status unpack_update_package(const std::filesystem::path& archive, const std::filesystem::path& staging,
                             UnpackLimits limits = {});

// Exchanges `staging` and `program` atomically, then moves the old tree
// (now at `staging`) to <parent>/.<name>.previous, replacing an older one.
Status swap_program_folder(const std::filesystem::path& staging, const std::filesystem::path& program);

// Starts `program` with `arguments` (argv[1...]) once the calling process has
// ended, detached from it, with no descriptor of it open but the standard
// three.
Status start_after_exit(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// This process's arguments after argv[0].
std::vector<std::string> own_arguments();

}  // namespace quorvellin::platform
