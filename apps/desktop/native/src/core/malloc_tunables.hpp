#pragma once
// Thresholds of glibc's allocator that the program fixes: the mmap threshold
// of its own process (below), and the heap trim threshold of the web view's
// processes. Left to itself, glibc raises the trim threshold to twice the
// largest block freed, and the web process then keeps about 5 MB of heap freed during
// its start for the life of the page. Fixing it also fixes the mmap
// threshold, which costs the text-extraction helper a few percent of its
// speed, so that helper starts without it.
#include <cstddef>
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

// Blocks from this size up get a mapping of their own, handed back to the
// system when freed. Left to itself, glibc raises its mmap threshold to the
// size of the largest mapped block freed (up to 32 MiB) and its trim
// threshold to twice that: the tens of megabytes of a kept reply or a
// picture then stay in the heap of whichever of the host's many threads
// touched them, long after they were freed.
inline constexpr std::size_t kFixedMmapThresholdBytes = 1u << 20;

// Fixes this process's mmap threshold at kFixedMmapThresholdBytes, which
// also keeps the trim threshold at glibc's default. For the processes that
// carry the page's requests and answers.
void fix_mmap_threshold();

}  // namespace quorvellin
