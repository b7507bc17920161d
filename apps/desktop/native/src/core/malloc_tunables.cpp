/*
 * Builds and edits GLIBC_TUNABLES strings so they do or do not carry kFixedTrimThreshold, and
 * fixes this process's mmap threshold through mallopt. The two string functions work on the
 * colon-separated list of name=value pieces and keep every other piece in its order, so a value
 * made by with_fixed_trim_threshold and later passed to without_fixed_trim_threshold loses only
 * the fixed piece.
 */
#include "core/malloc_tunables.hpp"

#include <malloc.h>

namespace quorvellin {
namespace {

// The name includes the '=' so a longer tunable name that merely starts with these letters is not
// taken for the trim threshold.
constexpr std::string_view kTrimThresholdName = "glibc.malloc.trim_threshold=";

}  // namespace

std::string with_fixed_trim_threshold(std::string_view tunables) {
  std::string result(tunables);
  // A trim threshold counts as set only at the start of the list or right after a ':', whatever
  // its value; for "a=1" nothing matches and the result is
  // "a=1:glibc.malloc.trim_threshold=131072", while an empty input gives the fixed piece alone.
  const bool named = tunables.starts_with(kTrimThresholdName) ||
                     tunables.find(":" + std::string(kTrimThresholdName)) != std::string_view::npos;
  if (named) return result;
  if (!result.empty()) result.push_back(':');
  result.append(kFixedTrimThreshold);
  return result;
}

std::string without_fixed_trim_threshold(std::string_view tunables) {
  std::string result;
  while (true) {
    const std::size_t end = tunables.find(':');
    const std::string_view piece = tunables.substr(0, end);
    // Only a piece equal to the fixed setting is dropped; "a=1:glibc.malloc.trim_threshold=131072"
    // becomes "a=1", and an empty input stays empty.
    if (piece != kFixedTrimThreshold) {
      if (!result.empty()) result.push_back(':');
      result.append(piece);
    }
    if (end == std::string_view::npos) break;
    tunables.remove_prefix(end + 1);
  }
  return result;
}

void fix_mmap_threshold() { ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kFixedMmapThresholdBytes)); }

}  // namespace quorvellin
