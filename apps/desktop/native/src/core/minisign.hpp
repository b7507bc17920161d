#pragma once
// Minisign signatures, verified over OpenSSL's Ed25519 and BLAKE2b-512: the
// key id must match, the signature must cover the message (the BLAKE2b-512
// digest of it for "ED", the bytes themselves for the legacy "Ed"), and the
// global signature must cover the signature and the trusted comment.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quorvellin {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// The text of a public-key file (an "untrusted comment:" line may precede the
// key line) or the key line alone.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
// The text of a .minisig file: untrusted comment, signature, trusted comment,
// global signature.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Verifies `message` (bytes in memory).
Status verify_minisign(std::string_view public_key_text, std::string_view signature_text, std::string_view message);
// Verifies a file, streamed through BLAKE2b-512 for "ED" signatures; a legacy
// signature needs the whole file in memory, so it is refused above
// `legacy_limit` bytes.
Status verify_minisign_file(std::string_view public_key_text, std::string_view signature_text,
                            const std::filesystem::path& file, std::uintmax_t legacy_limit = 64u << 20);

}  // namespace quorvellin
