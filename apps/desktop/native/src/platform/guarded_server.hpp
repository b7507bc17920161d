#pragma once
// An HTTP server (the headless host's, a phone upload session's) hardened
// against clients that hold connections open without being entitled to
// anything: every request head must arrive whole, within 64 KiB and a
// deadline, idle connections are closed, and a request's body is read only
// once the gate admitted it. The gate also sees the head exactly as
// received, since the library folds empty and repeated header lines away.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

namespace quorvellin::platform {

struct ConnectionLimits {
  // From the first byte of a request to the end of its head.
  std::chrono::milliseconds head_deadline{std::chrono::seconds(3)};
  // A connection with no request under way closes after this.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(2)};
};

class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(ConnectionLimits limits);

  // The following act on the request being gated on the calling thread (the
  // library runs the pre-routing handler on the connection's own thread).

  // The trimmed values of every header line named `name` (any case), in the
  // order received, empty ones included.
  static std::vector<std::string> received_header_values(std::string_view name);
  // The request is admitted: its body may take as long as its reads keep
  // coming (each read still has the library's read timeout).
  static void trust_current_request();
  // The connection ends after this answer, its unread body discarded.
  static void close_after_answer();

 private:
  bool process_and_close_socket(socket_t sock) override;

  ConnectionLimits limits_;
};

}  // namespace quorvellin::platform
