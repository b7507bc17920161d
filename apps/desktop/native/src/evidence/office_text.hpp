#pragma once
// Text of Word, PowerPoint and Excel packages: the members that carry the
// document's words, read in byte order of their names, each behind a label.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quorvellin::evidence {

inline constexpr std::uint64_t kOfficeFileLimit = 33'554'432;
// A member recording more uncompressed bytes than this is skipped.
inline constexpr std::uint64_t kOfficeMemberLimit = 2'097'152;
// A package stops being read after this much inflated data in all.
inline constexpr std::uint64_t kOfficeInflateLimit = 64ull * 1024 * 1024;

inline constexpr std::string_view kOfficeNoText = "Office 资料中没有可提取的文字";

bool is_office_text_member(std::string_view extension, std::string_view member_name);
std::string office_member_label(std::string_view extension, std::string_view member_name);

// `extension` is "docx", "pptx" or "xlsx".
Result<std::string> extract_office_text(const std::filesystem::path& path, std::string_view extension);
// The same over a package already in memory.
Result<std::string> extract_office_text_from_bytes(std::string_view package, std::string_view extension);

}  // namespace quorvellin::evidence
