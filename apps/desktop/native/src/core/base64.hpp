#pragma once
// Strict base64 and base64url. Decoders accept only the canonical text of
// some bytes: padding exactly as the encoder writes it, no white space, no
// stray characters and zero unused bits, so one content has one text.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quorvellin {

// Standard alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);
// The same text appended to `out`.
void base64_encode_to(std::string& out, std::string_view bytes);
// Fails with "not base64" for anything base64_encode would not write.
Result<std::string> base64_decode(std::string_view text);
// The same bytes written to `out`, which may be where `text` lies (a byte
// never overtakes the text still to be read) or hold at least
// text.size() / 4 * 3 bytes elsewhere; answers their count. On a failure
// `out` holds some of the bytes.
Result<std::size_t> base64_decode_into(std::string_view text, char* out);

// URL-safe alphabet ("-" and "_") without padding.
std::string base64url_encode(std::string_view bytes);
// Fails with "not base64url" for anything base64url_encode would not write.
Result<std::string> base64url_decode(std::string_view text);

}  // namespace quorvellin
