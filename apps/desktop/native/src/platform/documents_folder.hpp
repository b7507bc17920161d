#pragma once
// The user's documents folder.
#include <filesystem>

#include "core/result.hpp"

namespace quorvellin::platform {

// The XDG documents directory, else $HOME/Documents (a fresh account has no
// user-dirs.dirs). Fails with "unknown path" when there is no home either.
Result<std::filesystem::path> documents_folder();

}  // namespace quorvellin::platform
