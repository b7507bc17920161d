#pragma once
// Installing a verified update package on Linux. The package is a .tar.gz of
// the program folder; it is unpacked into a staging folder beside the program
// folder, refusing anything but plain files and folders, and the two folders
// are then exchanged in one step. The old tree stays as
// <parent>/.<folder name>.previous.
#include <cstdint>
#include <filesystem>
#include <string>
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
