/*
 * Builds index text from fragments: runs of white space fold to single blanks, and appending stops
 * once the next scalar would pass kExtractedTextLimit bytes, never splitting a scalar.
 * kept_text_bytes counts the non-white-space bytes, which lets a producer tell when further text
 * would add nothing.
 */
#include "evidence/extracted_text.hpp"

#include "core/unicode.hpp"

namespace quorvellin::evidence {

void append_extracted_text(std::string& target, std::string_view fragment) {
  if (target.size() >= kExtractedTextLimit) return;

  // Words are taken lazily, so a fragment offered to a full text costs little.
  bool separator_pending = !target.empty() && target.back() != '\n' && target.back() != ' ';
  // Only the first word may get a blank without a limit check, and only when the target does not
  // already end in a blank or newline. Each later word gets one blank.
  bool first_word = true;
  bool in_word = false;
  std::size_t pos = 0;
  while (pos < fragment.size()) {
    const std::size_t start = pos;
    const char32_t c = unicode::next_scalar(fragment, pos);
    if (unicode::is_white_space(c)) {
      in_word = false;
      continue;
    }
    if (!in_word) {
      if (first_word) {
        if (separator_pending) target.push_back(' ');
        first_word = false;
      } else {
        if (target.size() + 1 > kExtractedTextLimit) return;
        target.push_back(' ');
      }
      in_word = true;
    }
    // Words are copied scalar by scalar: with 2 bytes left, a 3-byte scalar ends the whole
    // fragment.
    if (target.size() + (pos - start) > kExtractedTextLimit) return;
    target.append(fragment.substr(start, pos - start));
  }
}

std::size_t kept_text_bytes(std::string_view text) {
  std::size_t kept = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    if (!unicode::is_white_space(unicode::next_scalar(text, pos))) kept += pos - start;
  }
  return kept;
}

}  // namespace quorvellin::evidence
