#pragma once
// An HTTP server (the headless host's, a phone upload session's) hardened
// against clients that hold connections open without being entitled to
// anything. A connection waits for its next request apart from the workers:
// one watcher gathers the heads of all waiting connections, each within
// 64 KiB and a deadline, and only a whole head takes a worker, so strangers
// that trickle their heads hold none. Idle connections are closed (the
// longest waiting first when too many wait), and a request's body is read
// only once the gate admitted it. The gate also sees the head exactly as
// received, since the library folds empty and repeated header lines away.
// A head line or chunk-size line the library would misread or wait on (a
// bare line feed, white space before a colon, a size that is not plain hex)
// is answered 400 as soon as it has come. A body declared past the payload
// limit (a Content-Length, a chunk size or the chunk sizes so far) is
// answered 413 as soon as that has come, without reading on, and its
// connection ends.
#include <chrono>
#include <cstddef>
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
  // Requests served at the same time.
  std::size_t workers = 8;
  // Connections waiting for a request; past this the one that has waited
  // longest is closed.
  std::size_t waiting_connections = 256;
};

class GuardedServer : public httplib::Server {
 public:
  // Sets `new_task_queue` and the error handler, which must stay as they are.
  explicit GuardedServer(ConnectionLimits limits);

  // The following act on the request being gated on the calling thread (the
  // library runs the pre-routing handler on the connection's own thread).

  // The trimmed values of every header line named `name` (any case), in the
  // order received, empty ones included.
  static std::vector<std::string> received_header_values(std::string_view name);
  // Where the body ends is beyond doubt: every Content-Length line plain
  // decimal digits and all of them alike, or a single Transfer-Encoding line
  // "chunked" and no Content-Length.
  static bool framing_is_sound();
  // The request announces a body: any Transfer-Encoding line, or a
  // Content-Length other than zero.
  static bool declares_body();
  // The request is admitted: its body may take as long as its reads keep
  // coming (each read still has the library's read timeout).
  static void trust_current_request();
  // The connection ends after this answer, its unread body discarded.
  static void close_after_answer();
  // The client of the request served on this thread has not closed or reset
  // its connection (true on any other thread). Handlers and content
  // providers that wait long ask it, so a client that left frees its worker.
  static bool client_connected();

 private:
  class Connections;
  struct Waiting;

  bool process_and_close_socket(socket_t sock) override;
  // Answers the request whose head `connection` holds whole, then hands the
  // connection back to wait for its next one, or ends it.
  void serve(Connections& connections, Waiting connection);

  ConnectionLimits limits_;
  // Set while the server listens.
  Connections* connections_ = nullptr;
};

}  // namespace quorvellin::platform
