/*
 * Decodes and handles UTF-8 text one scalar value at a time. next_scalar checks each sequence
 * against the well-formed byte ranges and yields U+FFFD over a broken one. Validation, lossy
 * conversion, counting, trimming and byte-limited cutting are all loops over it, and append_utf8
 * re-encodes scalars for the lossy copy. to_lower first tries a byte loop for ASCII and CJK-range
 * text, and otherwise passes the text to an ICU case map kept per thread.
 */
#include "core/unicode.hpp"

#include <unicode/ucasemap.h>

#include <memory>

namespace quorvellin::unicode {
namespace {

// Deleter that closes the ICU case map when the unique_ptr holding it goes away.
struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// Lower-cases text made only of ASCII and of characters from U+3000 to U+9FFF
// (CJK punctuation, kana, ideographs), none of which has a case mapping; the
// texts of this program mostly are. Answers false for anything else.
bool lower_simple_text(std::string_view text, std::string& out) {
  // out starts as a full copy, so only upper-case ASCII bytes need rewriting in place.
  out.assign(text);
  for (std::size_t i = 0; i < out.size();) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c - 'A' + 'a');
      ++i;
    } else if (c >= 0xE3 && c <= 0xE9) {
      i += 3;  // a three-byte sequence of U+3000..U+9FFF (the text is valid UTF-8)
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace


bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// pos must be below text.size(): the lead byte is read without a bounds check, and every caller
// here loops while pos < size.
char32_t next_scalar(std::string_view text, std::size_t& pos, bool& valid) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  valid = true;
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int continuation = 0;
  char32_t value = 0;
  // The narrowed second-byte bounds reject overlong forms (E0 needs A0 or more, F0 needs 90 or
  // more) and, through F4 allowing only up to 8F, values above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Bytes 80..C1 and F5..FF never start a sequence; exactly one byte is consumed.
    ++pos;
    valid = false;
    return 0xFFFD;
  }
  std::size_t i = pos + 1;
  for (int k = 0; k < continuation; ++k, ++i) {
    const unsigned char lo = k == 0 ? low : 0x80;
    const unsigned char hi = k == 0 ? high : 0xBF;
    // Example: with E2 82 41 the check fails on 41, so E2 82 become one U+FFFD and the next call
    // decodes 41 as 'A'.
    if (i >= text.size() || byte(i) < lo || byte(i) > hi) {
      // The maximal subpart read so far is replaced as one unit.
      pos = i;
      valid = false;
      return 0xFFFD;
    }
    // Worked: E2 82 AC builds 0x2, then 0x82, then 0x20AC.
    value = (value << 6) | (byte(i) & 0x3F);
  }
  pos = i;
  return value;
}

// Writes 1 to 4 bytes chosen by the scalar's range; for example, U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The front loop skips whole White_Space scalars. The back loop decodes the last scalar and drops
// it while it is White_Space, stopping at a non-space or an invalid one.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    bool valid = false;
    const char32_t c = next_scalar(text, next, valid);
    if (!valid || !is_white_space(c)) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the lead byte of the last sequence (at most three
    // continuation bytes), then test that scalar.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    bool valid = false;
    const char32_t c = next_scalar(text, probe, valid);
    // probe != end means the bytes from start do not form one sequence ending exactly at end, such
    // as a stray continuation byte; that counts as non-space.
    if (!valid || probe != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string to_text_lossy(std::string_view bytes) {
  // Valid input is copied as is. Otherwise each invalid subsequence becomes the three bytes EF BF
  // BD, so the copy can grow; this is why extra space is reserved.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    bool valid = false;
    append_utf8(out, next_scalar(bytes, pos, valid));
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    bool valid = false;
    next_scalar(bytes, pos, valid);
    if (!valid) return false;
  }
  return true;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    bool valid = false;
    next_scalar(text, pos, valid);
    ++count;
  }
  return count;
}

std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes) {
  // end is the last scalar boundary at or below max_bytes. Worked: for 61 C3 A9 with max 2, the
  // second step reaches 3 > 2, so the result is the single byte 61; with max 0 the result is
  // empty.
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    next_scalar(text, pos);
    if (pos > max_bytes) break;
    end = pos;
  }
  return text.substr(0, end);
}

std::string to_lower(std::string_view text) {
  std::string lowered;
  if (lower_simple_text(text, lowered)) return lowered;
  // One case map per thread, opened with the root locale on the first call that needs ICU and
  // closed by CaseMapCloser when the thread ends.
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &status));
  }();
  // Starts with 1.5 times the input plus 16 bytes. On U_BUFFER_OVERFLOW_ERROR, ICU reports the
  // needed length, and the second attempt uses exactly that size.
  lowered.assign(text.size() + text.size() / 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucasemap_utf8ToLower(map.get(), lowered.data(), static_cast<int32_t>(lowered.size()),
                                                text.data(), static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      lowered.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    // Any other ICU failure answers the input unchanged.
    if (U_FAILURE(status)) return std::string(text);
    lowered.resize(static_cast<std::size_t>(length));
    return lowered;
  }
  // If both attempts overflow, the input comes back unchanged as well.
  return std::string(text);
}

}  // namespace quorvellin::unicode
