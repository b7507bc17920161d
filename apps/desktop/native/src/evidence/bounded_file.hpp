#pragma once
// Reads a file whole, refusing anything that is not a regular file (FIFOs,
// devices and symbolic links could block, have side effects or lead
// elsewhere) and never holding more than `limit` bytes.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace quorvellin::evidence {

// Fails with the system's text when the file cannot be opened or read, and
// when it is not a regular file or holds more than `limit` bytes.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit);

}  // namespace quorvellin::evidence
