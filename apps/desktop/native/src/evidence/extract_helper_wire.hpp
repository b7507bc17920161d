#pragma once
// The framing both ends of the helper's socket use: a kind byte, a
// big-endian 64-bit length, then that many bytes. A job is one frame; an
// image is answered by one frame, done or failed; a PDF by its page count,
// then a frame per page, then done or failed.
#include <cstdint>
#include <string>

namespace quorvellin::evidence {

inline constexpr char kHelperDone = 'T';        // the image's marked text; empty after a PDF's pages
inline constexpr char kHelperFailed = 'F';      // the failure's text
inline constexpr char kHelperPageCount = 'N';   // a PDF's number of pages, as 64 bits
inline constexpr char kHelperPage = 'P';        // the text of a PDF's next page

// Answers are built through the 2 MiB text limit, and a PDF's pages together
// carry no more than this; anything far beyond it is not a helper talking.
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
