#pragma once
// Bodies of the HTTP bridge's replies that the page asked the back end to
// keep while it reads them: a command can then take the very bytes the page
// read and checked by their handle, instead of the page sending megabytes
// back (a generated picture). A handle is 64 random hex digits and is taken
// at most once; only a few bodies of bounded size are kept, and none for
// long.
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace quorvellin::shell {

class KeptBodies {
 public:
  static constexpr std::size_t kMaxBodies = 2;
  static constexpr std::size_t kMaxBytes = 32u * 1024 * 1024;
  static constexpr std::chrono::steady_clock::duration kLifetime = std::chrono::minutes(10);
  static constexpr std::string_view kUnavailableText = "the kept reply is not available";

  explicit KeptBodies(std::chrono::steady_clock::duration lifetime = kLifetime)
      : lifetime_(lifetime) {}

  // Told the transfer id of a body that stops being kept while its transfer
  // still runs (given way, grown too large or expired), so that the
  // transfer's buffer goes back to its usual bound. Called outside the lock.
  void on_released(std::function<void(std::uint64_t id)> released);

  // Starts keeping what the page reads of transfer `id`; answers the handle.
  // The oldest kept body gives way beyond kMaxBodies.
  Result<std::string> keep(std::uint64_t id);

  // A piece of the body, as the page received it; a body that grows past
  // kMaxBytes is no longer kept. Transfers that are not kept are ignored.
  void append(std::uint64_t id, std::string_view bytes);

  // The page read the body to its end (`complete`), or the transfer failed
  // or was cancelled.
  void finish(std::uint64_t id, bool complete);

  // The complete body kept under `handle`, once; afterwards, and for an
  // unknown, expired, incomplete or dropped body, kUnavailableText.
  Result<std::string> take(std::string_view handle);

 private:
  struct Body {
    std::uint64_t id;
    std::string handle;
    std::chrono::steady_clock::time_point kept_at;
    std::string bytes;
    bool receiving = true;
  };
  Body* receiving(std::uint64_t id);
  // Drops the bodies that ran out their time; answers the ids of those still
  // being read.
  std::vector<std::uint64_t> drop_expired();
  void release(const std::vector<std::uint64_t>& ids);

  std::chrono::steady_clock::duration lifetime_;
  std::mutex mutex_;
  std::list<Body> bodies_;  // oldest first
  std::function<void(std::uint64_t id)> released_;
};

}  // namespace quorvellin::shell
