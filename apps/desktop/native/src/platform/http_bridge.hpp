#pragma once
// The page's remote requests, performed natively: one transfer per request,
// its body handed out in chunks as it arrives, cancellable at any time.
// Redirects are never followed (a redirect is answered as it is), so no
// request leaves the allow-list.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "platform/http_allow_list.hpp"
#include "platform/http_routing.hpp"

namespace quorvellin::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  // Bytes of the answer's body held for the reader before the transfer waits;
  // none means the bridge's own bound. A reader that keeps the whole body
  // anyway may let the transfer run ahead.
  std::size_t buffer_limit = 0;
};

struct HttpResponseHead {
  std::uint64_t id = 0;
  long status = 0;
  std::string status_text;
  std::string url;
  HttpHeaders headers;  // names in lower case, in the order received
};

struct HttpChunk {
  std::string bytes;
  bool done = false;  // no further chunk; the transfer is gone
};

class HttpBridge {
 public:
  // A transfer that no read waits on and that nobody has read or asked the
  // response of for this long is cancelled and forgotten: its page has gone
  // (a page reads its bodies as they come, a kept one included), and it
  // would hold one of the open transfers and its buffer for good.
  static constexpr std::chrono::milliseconds kIdleBound = std::chrono::seconds(60);
  // What a wait answers when its caller has gone (see CallerCheck).
  static constexpr std::string_view kCallerGoneText = "the HTTP reader has gone";

  // What the idle bound is measured on; tests move a clock of their own.
  using IdleClock = std::function<std::chrono::steady_clock::time_point()>;

  explicit HttpBridge(HttpAllowList allow_list, HttpRouting routing = {},
                      std::chrono::milliseconds idle_bound = kIdleBound,
                      IdleClock clock = [] { return std::chrono::steady_clock::now(); });
  ~HttpBridge();
  HttpBridge(const HttpBridge&) = delete;
  HttpBridge& operator=(const HttpBridge&) = delete;

  // Checks the address and starts the request; answers its id. A refused
  // address opens no connection.
  Result<std::uint64_t> fetch(const HttpRequest& request);

  // Waits for the response's status and headers.
  Result<HttpResponseHead> response(std::uint64_t id);

  // Waits for the next piece of the body: what has arrived since the last
  // read, or the end. A failed or cancelled transfer answers its failure.
  Result<HttpChunk> read(std::uint64_t id);

  // Holds the transfer to the bridge's own bound again, for a reader that no
  // longer keeps the whole body; an unknown id is ignored.
  void restore_buffer_limit(std::uint64_t id);

  // Stops the transfer and forgets it; an unknown id is not an error (the
  // transfer may have ended already).
  void cancel(std::uint64_t id);

  // Stops and forgets every open transfer (their page has gone); answers
  // their ids.
  std::vector<std::uint64_t> cancel_all();

  // Stops and forgets the transfers idle past the bound now, as the reaper
  // does every quarter of the bound.
  void forget_idle_transfers();

  // While one lives on a thread, a wait of response() or read() on that
  // thread asks `present` every second whether its caller is still there,
  // and when not gives up with kCallerGoneText, taking nothing: a request
  // whose client left frees its thread.
  class CallerCheck {
   public:
    explicit CallerCheck(std::function<bool()> present);
    ~CallerCheck();
    CallerCheck(const CallerCheck&) = delete;
    CallerCheck& operator=(const CallerCheck&) = delete;

   private:
    std::function<bool()> present_;
    const std::function<bool()>* outer_;
  };

  struct Transfer;

 private:
  std::shared_ptr<Transfer> find(std::uint64_t id);
  void forget(std::uint64_t id);
  // Forgets the transfers idle past the bound, until the bridge ends.
  void reap();

  HttpAllowList allow_list_;
  HttpRouting routing_;
  std::chrono::milliseconds idle_bound_;
  IdleClock clock_;
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Transfer>> transfers_;
  bool stopping_ = false;
  std::condition_variable stop_;
  std::thread reaper_;
};

}  // namespace quorvellin::platform
