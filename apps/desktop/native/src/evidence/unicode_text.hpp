#pragma once
// UTF-8 helpers shared by the extractors and the workspace search: strict
// validation, decoding one scalar at a time, and the Unicode White_Space set.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvellin::evidence {

// True for valid UTF-8 only: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes);

// Decodes the scalar starting at `pos` of valid UTF-8 and advances `pos`.
char32_t next_scalar(std::string_view text, std::size_t& pos);

// Byte length of the UTF-8 sequence that starts with `lead`.
std::size_t scalar_width(unsigned char lead);

void append_scalar(std::string& out, char32_t c);

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without White_Space at both ends.
std::string_view trim_white_space(std::string_view text);

// Number of Unicode scalar values of valid UTF-8.
std::size_t count_scalars(std::string_view text);

}  // namespace quorvellin::evidence
