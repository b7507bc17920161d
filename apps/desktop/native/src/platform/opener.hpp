#pragma once
// Hands a local path to the desktop to be opened with its default program; a
// folder opens in the file manager.
//
// In validation mode the variable QUORVELLIN_TEST_OPENER_LOG replaces the
// desktop when it is set: each opened path is appended to the file it names,
// followed by a line feed, and nothing is launched.
#include <filesystem>

#include "core/os_error.hpp"
#include "core/result.hpp"

namespace quorvellin::platform {

inline constexpr const char* kOpenerLogVariable = "QUORVELLIN_TEST_OPENER_LOG";

// Fails with the file system's text (in the given form) when the path cannot
// be examined, or with the launcher's text.
Status open_local_path(bool validation_mode, const std::filesystem::path& path,
                       OsErrorText form = OsErrorText::Message);

}  // namespace quorvellin::platform
