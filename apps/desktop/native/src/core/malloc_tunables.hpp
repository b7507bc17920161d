#pragma once
// The heap trim threshold that the window program fixes for the web view's
// processes. Left to itself, glibc raises the threshold to twice the largest
// block freed, and the web process then keeps about 5 MB of heap freed during
// its start for the life of the page. Fixing it also fixes the mmap
// threshold, which costs the text-extraction helper a few percent of its
// speed, so that helper starts without it.
#include <string>
#include <string_view>

namespace quorvellin {

inline constexpr std::string_view kFixedTrimThreshold = "glibc.malloc.trim_threshold=131072";

// GLIBC_TUNABLES `tunables` plus kFixedTrimThreshold, unless it already sets
// a trim threshold.
std::string with_fixed_trim_threshold(std::string_view tunables);

// GLIBC_TUNABLES `tunables` without kFixedTrimThreshold; everything else,
// including a threshold of another value, stays.
std::string without_fixed_trim_threshold(std::string_view tunables);

}  // namespace quorvellin
