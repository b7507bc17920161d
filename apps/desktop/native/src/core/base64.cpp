/*
 * Encodes bytes as standard padded base64 or unpadded base64url, and decodes only the exact text
 * the matching encoder writes. Both encoders share encode_to. Padded input is checked and stripped
 * by unpadded, and then both decoders share decode_symbols, which looks symbols up in a 256-entry
 * reverse table built at compile time from each alphabet.
 */
#include "core/base64.hpp"

#include <array>
#include <cstdint>

namespace quorvellin {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Every byte outside the alphabet maps to -1, which the decoder refuses as a stray character; '='
// is in neither alphabet, so padding inside the text fails.
constexpr std::array<std::int8_t, 256> reverse_table(std::string_view alphabet) {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kStandardReverse = reverse_table(kStandard);
constexpr auto kUrlReverse = reverse_table(kUrl);

// Appends to `out`, written through a pointer into space made once: chunks
// of megabytes pass through here.
void encode_to(std::string& out, std::string_view bytes, std::string_view alphabet, bool pad) {
  const std::size_t whole = bytes.size() / 3;
  const std::size_t rest = bytes.size() % 3;
  // Four symbols for each whole group, then for a tail either four with padding or rest + 1
  // without. For example, 5 bytes give 4 + 4 = 8 symbols padded or 4 + 3 = 7 unpadded.
  const std::size_t length = whole * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1);
  const std::size_t start = out.size();
  out.resize(start + length);
  char* to = out.data() + start;
  const auto* from = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t group = 0; group < whole; ++group, from += 3, to += 4) {
    const std::uint32_t v = std::uint32_t{from[0]} << 16 | std::uint32_t{from[1]} << 8 | from[2];
    to[0] = alphabet[v >> 18 & 63];
    to[1] = alphabet[v >> 12 & 63];
    to[2] = alphabet[v >> 6 & 63];
    to[3] = alphabet[v & 63];
  }
  if (rest == 0) return;
  const std::uint32_t v = std::uint32_t{from[0]} << 16 | (rest == 2 ? std::uint32_t{from[1]} << 8 : 0);
  to[0] = alphabet[v >> 18 & 63];
  to[1] = alphabet[v >> 12 & 63];
  if (rest == 2) to[2] = alphabet[v >> 6 & 63];
  if (pad) {
    if (rest == 1) to[2] = '=';
    to[3] = '=';
  }
}

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  encode_to(out, bytes, alphabet, pad);
  return out;
}

// Decodes unpadded symbols into `out`; a final group of 2 or 3 symbols must
// leave its unused bits zero, and a group of 1 is never written by an
// encoder. Each byte is written only after the symbols that make it were
// read, so `out` may be where the text lies.
Result<std::size_t> decode_symbols(std::string_view text, char* out, const std::array<std::int8_t, 256>& reverse,
                                   std::string_view failure) {
  // A remainder of one symbol holds only six bits, less than a byte, so such lengths are refused
  // before decoding.
  if (text.size() % 4 == 1) return fail(std::string(failure));
  std::size_t written = 0;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    const int v = reverse[static_cast<unsigned char>(c)];
    if (v < 0) return fail(std::string(failure));
    // The mask only drops bits already written out; at most 13 unwritten bits are ever held.
    acc = (acc << 6 | static_cast<std::uint32_t>(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[written++] = static_cast<char>(acc >> bits & 0xFF);
    }
  }
  // Two final symbols carry 12 bits, which is one byte and 4 leftover bits. Those 4 must be zero,
  // or a second text would decode to the same byte.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return fail(std::string(failure));
  return written;
}

Result<std::string> decode_to_string(std::string_view text, const std::array<std::int8_t, 256>& reverse,
                                     std::string_view failure) {
  // Room for every whole group plus 2 for a partial one. For example, 7 symbols get 1 * 3 + 2 = 5
  // bytes, exactly what their 42 bits decode to.
  std::string out(text.size() / 4 * 3 + 2, '\0');
  out.resize(QV_TRY(decode_symbols(text, out.data(), reverse, failure)));
  return out;
}

// The symbols of canonical padded text, without the padding.
Result<std::string_view> unpadded(std::string_view text, std::string_view failure) {
  if (text.size() % 4 != 0) return fail(std::string(failure));
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  // A '=' in the second-to-last place without one in the last is refused. A '=' anywhere else
  // stays among the symbols and fails the reverse lookup.
  if (text.size() >= 2 && text[text.size() - 2] == '=') {
    if (padding == 0) return fail(std::string(failure));
    ++padding;
  }
  return text.substr(0, text.size() - padding);
}

constexpr std::string_view kNotBase64 = "not base64";

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStandard, true); }

void base64_encode_to(std::string& out, std::string_view bytes) { encode_to(out, bytes, kStandard, true); }

Result<std::string> base64_decode(std::string_view text) {
  return decode_to_string(QV_TRY(unpadded(text, kNotBase64)), kStandardReverse, kNotBase64);
}

Result<std::size_t> base64_decode_into(std::string_view text, char* out) {
  return decode_symbols(QV_TRY(unpadded(text, kNotBase64)), out, kStandardReverse, kNotBase64);
}

std::string base64url_encode(std::string_view bytes) { return encode(bytes, kUrl, false); }

Result<std::string> base64url_decode(std::string_view text) {
  return decode_to_string(text, kUrlReverse, "not base64url");
}

}  // namespace quorvellin
