#pragma once
// Pure Ed25519 verification (RFC 8032, no context, no pre-hashing) over
// OpenSSL 3, shared by the knowledge packs and the support components.
// OpenSSL refuses S at or above the group order and compares R as bytes;
// it does not check that a raw public key is a curve point, so that check is
// here as its own step.
#include <string_view>

namespace quorvellin::knowledge_packs {

inline constexpr std::size_t kEd25519KeyBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;

// True when the 32 bytes decode to a point of the curve (RFC 8032 §5.1.3).
bool is_ed25519_point(std::string_view key);

// True when `signature` (64 bytes) is a valid signature of `message` under
// `key` (32 bytes). Keys and R values of small order are not refused.
bool ed25519_verify(std::string_view key, std::string_view signature, std::string_view message);

}  // namespace quorvellin::knowledge_packs
