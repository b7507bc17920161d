#pragma once
// A client that never sends a request's body whole, to see whether a server
// refuses it at once: it feeds the server's reads meanwhile, so neither a
// read's time-out nor the body could end a server's wait for it.
#include <poll.h>
#include <sys/socket.h>

#include <chrono>

namespace quorvellin::testing {

// Waits for the answer on `fd`, sending one byte every 50 ms meanwhile: a
// server that waited for the body would go on reading and never answer,
// while one that refused it answers however slowly either side runs. False
// when no answer (nor the end) came within `bound`.
inline bool answered_while_the_body_trickles(int fd, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 50) > 0) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    ::send(fd, "x", 1, MSG_NOSIGNAL);
  }
}

}  // namespace quorvellin::testing
