#pragma once
// The framing both ends of the helper's socket use: a kind byte, a
// big-endian 64-bit length, then that many bytes.
#include <cstdint>
#include <string>

namespace quorvellin::evidence {

// Answers are built through the 2 MiB text limit; anything far beyond it is
// not a helper talking.
inline constexpr std::uint64_t kMaxHelperAnswer = 8ull * 1024 * 1024;
// Requests carry at most a 32 MiB file.
inline constexpr std::uint64_t kMaxHelperRequest = 40ull * 1024 * 1024;

inline void put_u64(std::string& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

inline std::uint64_t get_u64(const unsigned char* p) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | p[i];
  return value;
}

}  // namespace quorvellin::evidence
