#pragma once
// UTF-8 text rules shared by every area: decoding with U+FFFD for broken
// sequences, validation, the Unicode White_Space set and trimming by it, and
// lower-casing (ICU).
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvellin::unicode {

// The Unicode White_Space characters.
bool is_white_space(char32_t c);

// Removes White_Space characters from both ends of UTF-8 text. Bytes that are
// not valid UTF-8 count as non-space.
std::string_view trim_white_space(std::string_view text);

// The bytes as UTF-8 text: every maximal invalid subsequence becomes U+FFFD.
std::string to_text_lossy(std::string_view bytes);

// True for valid UTF-8 only: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes);

// Decodes one scalar value at `pos` and advances past it. Answers U+FFFD and
// advances over the maximal invalid subsequence when the bytes there are not
// valid UTF-8; `valid` tells which happened.
char32_t next_scalar(std::string_view text, std::size_t& pos, bool& valid);
inline char32_t next_scalar(std::string_view text, std::size_t& pos) {
  bool valid = false;
  return next_scalar(text, pos, valid);
}

// Number of Unicode scalar values (each invalid subsequence counts as one).
std::size_t scalar_count(std::string_view text);

// The longest start of the text that takes at most `max_bytes` bytes and ends
// between two scalar values (an invalid subsequence counts as one).
std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes);

void append_utf8(std::string& out, char32_t c);

// The full Unicode lower-case mapping of the root locale (final sigma at the
// end of a word, İ to i̇). Text that is not valid UTF-8 comes back unchanged.
std::string to_lower(std::string_view text);

}  // namespace quorvellin::unicode
