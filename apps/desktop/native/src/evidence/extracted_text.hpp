#pragma once
// Every extractor except the plain-text reader builds its text here: white
// space folded to single blanks, one blank between fragments, and never more
// than 2 MiB of UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvellin::evidence {

inline constexpr std::size_t kExtractedTextLimit = 2'097'152;

// `fragment` must be valid UTF-8.
void append_extracted_text(std::string& target, std::string_view fragment);

// The bytes of `text` that append_extracted_text keeps whatever comes around
// them: everything but white space. Once fragments of this many bytes reach
// kExtractedTextLimit, later fragments add nothing.
std::size_t kept_text_bytes(std::string_view text);

}  // namespace quorvellin::evidence
