#include "core/json_text.hpp"

#include "core/unicode.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QV_TEXT_SCAN_AVX2 1
#endif

namespace quorvellin::json::detail {
namespace {

constexpr bool is_ws(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence starting at p (lead byte >= 0x80), or 0.
std::size_t utf8_sequence_length(const unsigned char* p, std::size_t available) {
  const unsigned char c = p[0];
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (available < need) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (std::size_t k = 2; k < need; ++k) {
    if (p[k] < 0x80 || p[k] > 0xBF) return 0;
  }
  return need;
}

#if QV_TEXT_SCAN_AVX2
// Set up before main; a string read before then takes the byte-wise rule.
const bool kHasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// The run from `i` (a character boundary) taken 32 bytes at a time while 32
// are left: answers where it stops, at '"', '\\' or a control character, or
// at a boundary before the last 32 bytes. A block holding anything that is
// not valid UTF-8 answers its own start, and the byte-wise rule below finds
// where exactly the run ends: this only ever skips what that rule would.
//
// Validity is checked with nibble tables over each byte and the one before
// it (lead, continuation and range of the second byte), and with the bytes
// two and three before for the third and fourth byte of a sequence. The
// bytes before the block count as ASCII, since it starts at a boundary; a
// sequence the block cuts off is left to the next block.
//
// With kPassEscapes, an escape the writer writes as well (\" \\ \b \f \n \r \t)
// does not end the run either: the form a string is copied in as it stands.
template <bool kPassEscapes>
__attribute__((target("avx2"))) std::size_t avx2_run_end(const unsigned char* data, std::size_t i,
                                                         std::size_t size) {
  // Each bit one kind of fault, present in all three tables when a pair of
  // bytes shows it.
  constexpr char kTooShort = 1 << 0;     // a lead not followed by a continuation
  constexpr char kTooLong = 1 << 1;      // ASCII followed by a continuation
  constexpr char kOverlong3 = 1 << 2;    // E0 80..9F
  constexpr char kTooLarge = 1 << 3;     // F4 90..BF, F5..FF 90..BF
  constexpr char kSurrogate = 1 << 4;    // ED A0..BF
  constexpr char kOverlong2 = 1 << 5;    // C0..C1 with a continuation
  constexpr char kTooLarge1000 = 1 << 6; // F5..FF 80..8F
  constexpr char kOverlong4 = 1 << 6;    // F0 80..8F
  constexpr char kTwoConts = static_cast<char>(1 << 7);  // two continuations
  constexpr char kCarry = kTooShort | kTooLong | kTwoConts;
  // One table for both lanes.
  const auto table = [](char t0, char t1, char t2, char t3, char t4, char t5, char t6, char t7, char t8, char t9,
                        char ta, char tb, char tc, char td, char te, char tf) {
    return _mm_setr_epi8(t0, t1, t2, t3, t4, t5, t6, t7, t8, t9, ta, tb, tc, td, te, tf);
  };
  // By the high nibble of the byte before.
  const __m256i first_high = _mm256_broadcastsi128_si256(
      table(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts, kTwoConts,
            kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
            kTooShort | kTooLarge | kTooLarge1000 | kOverlong4));
  // By the low nibble of the byte before.
  constexpr char kLarge = kCarry | kTooLarge | kTooLarge1000;
  const __m256i first_low = _mm256_broadcastsi128_si256(
      table(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry, kCarry | kTooLarge,
            kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge | kSurrogate, kLarge, kLarge));
  // By the high nibble of the byte itself.
  constexpr char kCont8 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4;
  constexpr char kCont9 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge;
  constexpr char kContAB = kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge;
  const __m256i second_high = _mm256_broadcastsi128_si256(table(kTooShort, kTooShort, kTooShort, kTooShort,
                                                                kTooShort, kTooShort, kTooShort, kTooShort, kCont8,
                                                                kCont9, kContAB, kContAB, kTooShort, kTooShort,
                                                                kTooShort, kTooShort));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i control_top = _mm256_set1_epi8(0x1F);
  const __m256i zero = _mm256_setzero_si256();
  while (i + 32 <= size) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const auto all_stops = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(in, quote), _mm256_cmpeq_epi8(in, backslash)),
                        _mm256_cmpeq_epi8(_mm256_min_epu8(in, control_top), in))));
    std::uint32_t stops = all_stops;
    if constexpr (kPassEscapes) {
      const auto backslashes = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(in, backslash)));
      if (backslashes >> 31 != 0) {
        // The last escape may go on in the next block: each in turn, up to it.
        while (stops != 0) {
          const int at = std::countr_zero(stops);
          if (data[i + static_cast<std::size_t>(at)] != '\\' || at == 31) break;
          const unsigned char e = data[i + static_cast<std::size_t>(at) + 1];
          if (e != '"' && e != '\\' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') break;
          stops &= ~(std::uint32_t{3} << at);
        }
      } else if (backslashes != 0) {
        // A run of backslashes escapes the byte after it when its length is
        // odd: adding its first bit carries to just past its end, and the
        // run is odd when that lands on the other parity.
        constexpr std::uint32_t kEven = 0x55555555;
        const std::uint32_t starts = backslashes & ~(backslashes << 1);
        const std::uint32_t even_ends = (backslashes + (starts & kEven)) & ~backslashes;
        const std::uint32_t odd_ends = (backslashes + (starts & ~kEven)) & ~backslashes;
        const std::uint32_t escaped = (even_ends & ~kEven) | (odd_ends & kEven);
        const auto written = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(in, quote), _mm256_cmpeq_epi8(in, backslash)),
                            _mm256_or_si256(_mm256_cmpeq_epi8(in, _mm256_set1_epi8('b')),
                                            _mm256_cmpeq_epi8(in, _mm256_set1_epi8('f')))),
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(in, _mm256_set1_epi8('n')),
                                            _mm256_cmpeq_epi8(in, _mm256_set1_epi8('r'))),
                            _mm256_cmpeq_epi8(in, _mm256_set1_epi8('t'))))));
        // The run ends at a quote or control character not escaped, or at
        // the backslash before an escape the writer does not write.
        stops = (all_stops & ~backslashes & ~escaped) | ((escaped & ~written) >> 1);
      }
    }
    if (_mm256_movemask_epi8(in) != 0) {
      // The block's bytes shifted by one, two and three, ASCII before it.
      const __m256i before = _mm256_permute2x128_si256(zero, in, 0x21);
      const __m256i prev1 = _mm256_alignr_epi8(in, before, 15);
      const __m256i prev2 = _mm256_alignr_epi8(in, before, 14);
      const __m256i prev3 = _mm256_alignr_epi8(in, before, 13);
      const __m256i pairs = _mm256_and_si256(
          _mm256_and_si256(
              _mm256_shuffle_epi8(first_high, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
              _mm256_shuffle_epi8(first_low, _mm256_and_si256(prev1, nibble))),
          _mm256_shuffle_epi8(second_high, _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble)));
      // Bytes that must be a third or fourth byte: the high bit set exactly
      // when two before is E0..FF or three before is F0..FF.
      const __m256i must_continue = _mm256_and_si256(
          _mm256_or_si256(_mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80))),
                          _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)))),
          _mm256_set1_epi8(static_cast<char>(0x80)));
      const __m256i faults = _mm256_xor_si256(must_continue, pairs);
      if (!_mm256_testz_si256(faults, faults)) return i;
      if (stops != 0) return i + static_cast<std::size_t>(std::countr_zero(stops));
      // Up to the last boundary: a lead whose sequence the block cuts off
      // starts the next block.
      const unsigned char* end = data + i + 32;
      if (end[-1] >= 0xC0) {
        i += 31;
      } else if (end[-2] >= 0xE0) {
        i += 30;
      } else if (end[-3] >= 0xF0) {
        i += 29;
      } else {
        i += 32;
      }
      continue;
    }
    if (stops != 0) return i + static_cast<std::size_t>(std::countr_zero(stops));
    i += 32;
  }
  return i;
}
#endif

bool is_stop(const unsigned char* data, std::size_t i, std::size_t size) {
  return i < size && (data[i] == '"' || data[i] == '\\' || data[i] < 0x20);
}

std::size_t bytewise_run_end(const unsigned char* data, std::size_t i, std::size_t size);

// Just past the run at `i` of bytes a string holds as they stand: printable
// ASCII other than '"' and '\\', and valid UTF-8 sequences. With
// kPassEscapes the run also passes the escapes the writer writes, and may end
// just before one of them.
template <bool kPassEscapes>
std::size_t run_end(const unsigned char* data, std::size_t i, std::size_t size) {
#if QV_TEXT_SCAN_AVX2
  if (kHasAvx2) {
    i = avx2_run_end<kPassEscapes>(data, i, size);
    if (is_stop(data, i, size)) return i;
  }
#endif
  return bytewise_run_end(data, i, size);
}

std::size_t text_run_end(const unsigned char* data, std::size_t i, std::size_t size) {
  return run_end<false>(data, i, size);
}

std::size_t written_run_end(const unsigned char* data, std::size_t i, std::size_t size) {
  return run_end<true>(data, i, size);
}

// The run of text_run_end one byte at a time, plain ASCII eight at once.
std::size_t bytewise_run_end(const unsigned char* data, std::size_t i, std::size_t size) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  while (i < size) {
    if (data[i] < 0x80) {
      while (i + 8 <= size) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        const std::uint64_t quote = word ^ (kOnes * '"');
        const std::uint64_t backslash = word ^ (kOnes * '\\');
        // Each term's lowest marked byte is a true find (a borrow only marks
        // bytes above one), so the lowest mark of all is the first stop.
        const std::uint64_t marks = (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                                     ((word - kOnes * 0x20) & ~word) | word) &
                                    kHigh;
        if (marks != 0) {
          i += static_cast<std::size_t>(std::countr_zero(marks)) >> 3;
          break;
        }
        i += 8;
      }
      while (i < size && data[i] >= 0x20 && data[i] < 0x80 && data[i] != '"' && data[i] != '\\') ++i;
      if (i >= size || data[i] < 0x80) return i;
    }
    // A run of sequences: three-byte ones whose continuation bytes need no
    // range check (most CJK text) at once, the others by the general rule.
    while (i < size && data[i] >= 0x80) {
      const unsigned char lead = data[i];
      if (lead >= 0xE1 && lead <= 0xEC && i + 2 < size && (data[i + 1] & 0xC0) == 0x80 &&
          (data[i + 2] & 0xC0) == 0x80) {
        i += 3;
        continue;
      }
      const std::size_t n = utf8_sequence_length(data + i, size - i);
      if (n == 0) return i;
      i += n;
    }
  }
  return i;
}

}  // namespace

int TextReader::skip_ws() {
  while (index_ < text_.size() && is_ws(static_cast<unsigned char>(text_[index_]))) ++index_;
  return peek();
}

std::string TextReader::position_suffix(std::size_t index) const {
  index = std::min(index, text_.size());
  const std::string_view before = text_.substr(0, index);
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t start_of_line = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + start_of_line, '\n'));
  return fmt::format(" at line {} column {}", line, index - start_of_line);
}

bool TextReader::fail_at(std::size_t index, std::string_view message) {
  if (!failed_) {
    failed_ = true;
    error_.assign(message);
    error_ += position_suffix(index);
  }
  return false;
}

bool TextReader::fail_at_peek(std::string_view message) {
  return fail_at(std::min(text_.size(), index_ + 1), message);
}

bool TextReader::fail_here(std::string_view message) { return fail_at(index_, message); }

bool TextReader::enter() {
  if (--remaining_depth_ == 0) return fail_at_peek("recursion limit exceeded");
  return true;
}

bool TextReader::read_string(std::string_view& out, std::string& scratch) {
  ++index_;  // opening quote
  const std::size_t start = index_;
  const auto* data = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t size = text_.size();
  const std::size_t i = text_run_end(data, index_, size);
  if (i >= size) {
    index_ = size;
    return fail_here("EOF while parsing a string");
  }
  const unsigned char c = data[i];
  if (c == '"') {
    out = text_.substr(start, i - start);
    index_ = i + 1;
    return true;
  }
  if (c == '\\') {
    index_ = i;
    scratch.assign(text_.data() + start, i - start);
    if (!read_string_slow(start, scratch)) return false;
    out = scratch;
    return true;
  }
  index_ = i + 1;
  if (c < 0x20) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
  return fail_here("invalid unicode code point");
}

bool TextReader::copy_string(std::string& out) {
  // One pass over the common case: the text is copied as it stands when each
  // escape in it is one the writer uses as well and all else is valid UTF-8
  // without control characters.
  const auto* data = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t size = text_.size();
  std::size_t i = index_ + 1;
  while (true) {
    i = written_run_end(data, i, size);
    if (i >= size) break;
    const unsigned char c = data[i];
    if (c == '"') {
      out.append(text_.data() + index_, i + 1 - index_);
      index_ = i + 1;
      return true;
    }
    if (c != '\\' || i + 1 >= size) break;
    // The escapes the writer writes as well.
    const unsigned char e = data[i + 1];
    if (e != '"' && e != '\\' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') break;
    i += 2;
  }
  // Other escapes (\u, \/) and failures: read, then written as the writer does.
  std::string_view text;
  std::string scratch;
  if (!read_string(text, scratch)) return false;
  append_json_string(out, text);
  return true;
}

bool TextReader::read_string_slow(std::size_t /*start*/, std::string& scratch) {
  const auto* data = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t size = text_.size();
  auto read_hex4 = [&](std::uint32_t& value) -> bool {
    if (size - index_ < 4) {
      index_ = size;
      return fail_here("EOF while parsing a string");
    }
    value = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(text_[index_ + static_cast<std::size_t>(k)]);
      if (h < 0) ok = false;
      value = value * 16 + static_cast<std::uint32_t>(h < 0 ? 0 : h);
    }
    index_ += 4;
    if (!ok) return fail_here("invalid escape");
    return true;
  };
  while (true) {
    // Copy each run of plain characters (ASCII and valid sequences) at once.
    const std::size_t run = index_;
    index_ = text_run_end(data, index_, size);
    scratch.append(text_.data() + run, index_ - run);
    if (index_ >= size) return fail_here("EOF while parsing a string");
    const unsigned char c = data[index_];
    if (c == '"') {
      ++index_;
      return true;
    }
    if (c < 0x20) {
      ++index_;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c >= 0x80) {
      ++index_;
      return fail_here("invalid unicode code point");
    }
    // Backslash.
    ++index_;
    if (index_ >= size) return fail_here("EOF while parsing a string");
    const char e = text_[index_++];
    switch (e) {
      case '"': scratch += '"'; break;
      case '\\': scratch += '\\'; break;
      case '/': scratch += '/'; break;
      case 'b': scratch += '\b'; break;
      case 'f': scratch += '\f'; break;
      case 'n': scratch += '\n'; break;
      case 'r': scratch += '\r'; break;
      case 't': scratch += '\t'; break;
      case 'u': {
        std::uint32_t cp = 0;
        if (!read_hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (size - index_ < 2 || text_[index_] != '\\' || text_[index_ + 1] != 'u') {
            if (index_ >= size) return fail_here("EOF while parsing a string");
            return fail_here("unexpected end of hex escape");
          }
          index_ += 2;
          std::uint32_t low = 0;
          if (!read_hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        unicode::append_utf8(scratch, static_cast<char32_t>(cp));
        break;
      }
      default:
        return fail_here("invalid escape");
    }
  }
}

bool TextReader::read_string(std::string& out) {
  std::string_view view;
  std::string scratch;
  if (!read_string(view, scratch)) return false;
  if (view.data() == scratch.data()) {
    out = std::move(scratch);
  } else {
    out.assign(view);
  }
  return true;
}

bool TextReader::read_number(Number& out) {
  const std::size_t start = index_;
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    ++index_;
  }
  if (index_ >= text_.size()) return fail_here("EOF while parsing a value");
  const int first = peek();
  ++index_;
  bool is_float = false;
  bool overflow = false;
  std::uint64_t significand = 0;
  if (first == '0') {
    if (is_digit(peek())) return fail_at_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (is_digit(peek())) {
      const auto digit = static_cast<std::uint64_t>(peek() - '0');
      if (!overflow && significand > (UINT64_MAX - digit) / 10) overflow = true;
      if (!overflow) significand = significand * 10 + digit;
      ++index_;
    }
  } else {
    return fail_here("invalid number");
  }
  if (peek() == '.') {
    is_float = true;
    ++index_;
    if (!is_digit(peek())) {
      return fail_at_peek(peek() < 0 ? "EOF while parsing a value" : "invalid number");
    }
    while (is_digit(peek())) ++index_;
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    ++index_;
    if (peek() == '+' || peek() == '-') ++index_;
    if (!is_digit(peek())) {
      return fail_at_peek(peek() < 0 ? "EOF while parsing a value" : "invalid number");
    }
    while (is_digit(peek())) ++index_;
  }
  if (!is_float && !overflow) {
    if (!negative) {
      out.kind = Number::Kind::Unsigned;
      out.u = significand;
      return true;
    }
    if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
      out.kind = Number::Kind::Signed;
      out.i = significand == (std::uint64_t{1} << 63) ? INT64_MIN
                                                      : -static_cast<std::int64_t>(significand);
      return true;
    }
    // -0 and integers below the signed range read as floating point.
  }
  double value = 0;
  const char* begin = text_.data() + start;
  const char* end = text_.data() + index_;
  const auto result = std::from_chars(begin, end, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is refused.
    const std::string_view literal(begin, static_cast<std::size_t>(end - begin));
    const auto e = literal.find_first_of("eE");
    if (e != std::string_view::npos && literal.substr(e + 1).starts_with('-')) {
      value = negative ? -0.0 : 0.0;
    } else {
      return fail_here("number out of range");
    }
  } else if (result.ec != std::errc() || std::isinf(value)) {
    return fail_here("number out of range");
  }
  out.kind = Number::Kind::Float;
  out.f = value;
  return true;
}

bool TextReader::read_literal(std::string_view word) {
  ++index_;  // first byte already matched
  for (std::size_t k = 1; k < word.size(); ++k) {
    if (index_ >= text_.size()) return fail_here("EOF while parsing a value");
    const char c = text_[index_++];
    if (c != word[k]) return fail_here("expected ident");
  }
  return true;
}

int TextReader::object_has_key(bool& first) {
  int c = skip_ws();
  if (c == '}') return 0;
  if (c < 0) {
    fail_at_peek("EOF while parsing an object");
    return -1;
  }
  if (c == ',' && !first) {
    ++index_;
    c = skip_ws();
  } else if (first) {
    first = false;
  } else {
    fail_at_peek("expected `,` or `}`");
    return -1;
  }
  if (c == '"') return 1;
  if (c == '}') {
    fail_at_peek("trailing comma");
  } else if (c < 0) {
    fail_at_peek("EOF while parsing a value");
  } else {
    fail_at_peek("key must be a string");
  }
  return -1;
}

bool TextReader::object_colon() {
  const int c = skip_ws();
  if (c == ':') {
    ++index_;
    return true;
  }
  if (c < 0) return fail_at_peek("EOF while parsing an object");
  return fail_at_peek("expected `:`");
}

int TextReader::array_has_next(bool& first) {
  const int c = skip_ws();
  if (c < 0) {
    fail_at_peek("EOF while parsing a list");
    return -1;
  }
  if (c == ']') return 0;
  if (first) {
    first = false;
    return 1;
  }
  if (c != ',') {
    fail_at_peek("expected `,` or `]`");
    return -1;
  }
  ++index_;
  const int next = skip_ws();
  if (next == ']') {
    fail_at_peek("trailing comma");
    return -1;
  }
  if (next < 0) {
    fail_at_peek("EOF while parsing a value");
    return -1;
  }
  return 1;
}

bool TextReader::end_array() {
  const int c = skip_ws();
  if (c == ']') {
    ++index_;
    return true;
  }
  if (c == ',') {
    ++index_;
    if (skip_ws() == ']') return fail_at_peek("trailing comma");
    return fail_at_peek("trailing characters");
  }
  if (c < 0) return fail_at_peek("EOF while parsing a list");
  return fail_at_peek("trailing characters");
}

bool TextReader::end_object() {
  const int c = skip_ws();
  if (c == '}') {
    ++index_;
    return true;
  }
  if (c == ',') return fail_at_peek("trailing comma");
  if (c < 0) return fail_at_peek("EOF while parsing an object");
  return fail_at_peek("trailing characters");
}

bool TextReader::skip_value() { return parse_value<false>(nullptr); }

bool TextReader::read_value(nlohmann::json& out) { return parse_value<true>(&out); }

// One walk for both reading a value into `out` and skipping it (Build false,
// `out` unused), so both check the same syntax and nesting.
template <bool Build>
bool TextReader::parse_value(nlohmann::json* out) {
  const int c = skip_ws();
  switch (c) {
    case -1:
      return fail_at_peek("EOF while parsing a value");
    case 'n':
      if constexpr (Build) *out = nullptr;
      return read_literal("null");
    case 't':
      if constexpr (Build) *out = true;
      return read_literal("true");
    case 'f':
      if constexpr (Build) *out = false;
      return read_literal("false");
    case '"': {
      std::string_view text;
      std::string scratch;
      if (!read_string(text, scratch)) return false;
      if constexpr (Build) *out = text.data() == scratch.data() ? std::move(scratch) : std::string(text);
      return true;
    }
    case '[': {
      if (!enter()) return false;
      ++index_;
      if constexpr (Build) *out = nlohmann::json::array();
      bool first = true;
      int more;
      while ((more = array_has_next(first)) == 1) {
        if constexpr (Build) {
          nlohmann::json element;
          if (!parse_value<true>(&element)) return false;
          out->push_back(std::move(element));
        } else {
          if (!parse_value<false>(nullptr)) return false;
        }
      }
      if (more < 0) return false;
      ++index_;
      leave();
      return true;
    }
    case '{': {
      if (!enter()) return false;
      ++index_;
      if constexpr (Build) *out = nlohmann::json::object();
      bool first = true;
      int more;
      std::string scratch;
      while ((more = object_has_key(first)) == 1) {
        std::string_view key;
        if (!read_string(key, scratch)) return false;
        if constexpr (Build) {
          std::string name(key);
          nlohmann::json value;
          if (!object_colon() || !parse_value<true>(&value)) return false;
          (*out)[std::move(name)] = std::move(value);
        } else {
          if (!object_colon() || !parse_value<false>(nullptr)) return false;
        }
      }
      if (more < 0) return false;
      ++index_;
      leave();
      return true;
    }
    default:
      if (c == '-' || is_digit(c)) {
        Number number{};
        if (!read_number(number)) return false;
        if constexpr (Build) {
          switch (number.kind) {
            case Number::Kind::Unsigned: *out = number.u; break;
            case Number::Kind::Signed: *out = number.i; break;
            case Number::Kind::Float: *out = number.f; break;
          }
        }
        return true;
      }
      return fail_at_peek("expected value");
  }
}

bool TextReader::describe_unexpected(std::string& description) {
  const int c = peek();
  switch (c) {
    case 'n':
      if (!read_literal("null")) return false;
      description = "null";
      return true;
    case 't':
      if (!read_literal("true")) return false;
      description = "boolean `true`";
      return true;
    case 'f':
      if (!read_literal("false")) return false;
      description = "boolean `false`";
      return true;
    case '"': {
      std::string_view text;
      std::string scratch;
      if (!read_string(text, scratch)) return false;
      description = describe_string(text);
      return true;
    }
    case '[':
      description = "sequence";
      return true;
    case '{':
      description = "map";
      return true;
    default:
      if (c == '-' || is_digit(c)) {
        Number number{};
        if (!read_number(number)) return false;
        switch (number.kind) {
          case Number::Kind::Unsigned: description = fmt::format("integer `{}`", number.u); break;
          case Number::Kind::Signed: description = fmt::format("integer `{}`", number.i); break;
          case Number::Kind::Float: description = describe_float(number.f); break;
        }
        return true;
      }
      return fail_at_peek("expected value");
  }
}

std::string describe_float(double value) {
  std::string text;
  write_double(text, value);
  return fmt::format("floating point `{}`", text);
}

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string describe_value(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null: return "null";
    case T::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case T::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case T::number_float: return describe_float(value.get<double>());
    case T::string: return describe_string(value.get_ref<const std::string&>());
    case T::array: return "sequence";
    case T::object: return "map";
    default: return "bytes";
  }
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t run = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0;; ++i) {
    i = text_run_end(bytes, i, text.size());
    if (i >= text.size()) break;
    const auto c = bytes[i];
    if (c >= 0x80) {
      // Text from outside (file names, stored secrets) may not be UTF-8; the
      // written JSON must be, so a broken sequence becomes U+FFFD.
      out.append(text.data() + run, i - run);
      run = i + 1;
      out += "\xEF\xBF\xBD";
      continue;
    }
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void write_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  const std::size_t start = out.size();
  fmt::format_to(std::back_inserter(out), "{}", value);
  if (out.find_first_of(".e", start) == std::string::npos) out += ".0";
}

void write_newline_indent(std::string& out, int indent, int level) {
  out += '\n';
  out.append(static_cast<std::size_t>(indent * level), ' ');
}

void write_value(std::string& out, const nlohmann::json& value, int indent, int level) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null: out += "null"; return;
    case T::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case T::number_integer: fmt::format_to(std::back_inserter(out), "{}", value.get<std::int64_t>()); return;
    case T::number_unsigned: fmt::format_to(std::back_inserter(out), "{}", value.get<std::uint64_t>()); return;
    case T::number_float: write_double(out, value.get<double>()); return;
    case T::string: {
      append_json_string(out, value.get_ref<const std::string&>());
      return;
    }
    case T::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        if (indent > 0) write_newline_indent(out, indent, level + 1);
        write_value(out, element, indent, level + 1);
      }
      if (indent > 0) write_newline_indent(out, indent, level);
      out += ']';
      return;
    }
    case T::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      // nlohmann's object is a std::map: keys come in ascending byte order.
      for (const auto& [key, element] : value.items()) {
        if (!first) out += ',';
        first = false;
        if (indent > 0) write_newline_indent(out, indent, level + 1);
        append_json_string(out, key);
        out += indent > 0 ? ": " : ":";
        write_value(out, element, indent, level + 1);
      }
      if (indent > 0) write_newline_indent(out, indent, level);
      out += '}';
      return;
    }
    default: out += "null"; return;
  }
}

}  // namespace quorvellin::json::detail
