#pragma once
// The readiness files of validation mode, which an outside test driver waits for.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quorvellin::shell {

inline constexpr std::string_view kValidationReadyFile = "validation-ready.json";
inline constexpr std::string_view kFrontendReadyFile = "frontend-ready.json";

// The text of validation-ready.json; copies `treeHash` and `fileCount` from
// the manifest text (null when absent). Fails with the JSON reader's text.
Result<std::string> validation_ready_text(std::int64_t latest_migration, std::string_view manifest_text);

// The text of frontend-ready.json.
std::string frontend_ready_text();

// Creates or truncates the file and writes it in place: the test driver
// polls for these names, so there is no temporary sibling.
Status write_file_in_place(const std::filesystem::path& file, std::string_view text);

}  // namespace quorvellin::shell
