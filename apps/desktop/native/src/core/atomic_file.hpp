#pragma once
// Writes that never leave a half-written target behind.
#include <filesystem>
#include <string_view>

#include "core/os_error.hpp"
#include "core/result.hpp"

namespace quorvellin {

enum class WriteOutcome { Written, Unchanged };

// Writes the bytes to a sibling temporary file, flushes it to disk and renames
// it over the target in one step (the target is never deleted first). When
// the target already holds exactly these bytes nothing is written. The
// temporary file is removed on any failure. The failure text is the system's,
// in the given form.
Result<WriteOutcome> write_file_atomically(const std::filesystem::path& target,
                                           std::string_view bytes,
                                           OsErrorText form = OsErrorText::Message);

}  // namespace quorvellin
