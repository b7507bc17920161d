#include "platform/http_bridge.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>

#include <fmt/format.h>

namespace quorvellin::platform {
namespace {

// Bytes held for a reader before the transfer waits for it, unless the
// request sets its own bound.
constexpr std::size_t kMaxBufferedBytes = 4u * 1024 * 1024;
// Transfers that may be open at once; an abandoned body still holds one.
constexpr std::size_t kMaxTransfers = 64;
constexpr long kConnectTimeoutSeconds = 30;
// libcurl's receive buffer: larger pieces mean fewer callbacks, locks and
// wake-ups per megabyte of a large body.
constexpr long kReceiveBufferBytes = 512 * 1024;
// How often a wait asks whether its caller is still there.
constexpr auto kCallerCheckInterval = std::chrono::seconds(1);

using Clock = std::chrono::steady_clock;

// The check of the CallerCheck living on this thread, if any.
thread_local const std::function<bool()>* caller_present = nullptr;

std::once_flag curl_ready;

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool is_header_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

struct HttpBridge::Transfer {
  explicit Transfer(IdleClock idle_clock) : clock(std::move(idle_clock)), touched(clock()) {}

  std::mutex mutex;
  std::condition_variable changed;
  bool head_ready = false;
  bool finished = false;
  // Also read without the lock by libcurl's progress callback.
  std::atomic<bool> cancelled = false;
  std::size_t buffer_limit = kMaxBufferedBytes;
  std::string failure;
  HttpResponseHead head;
  HttpHeaders pending_headers;
  long pending_status = 0;
  std::string pending_status_text;
  // What arrived since the last read, in one piece: a read takes it whole.
  std::string body;
  // Waits of response() and read() under way, and when the last one began
  // or ended: what the idle bound is measured from.
  int readers = 0;
  const IdleClock clock;
  Clock::time_point touched;

  // Waits until `ready` as one of the readers; false when the caller left
  // first (the lock is held again either way).
  template <class Ready>
  bool await(std::unique_lock<std::mutex>& lock, Ready ready) {
    ++readers;
    touched = clock();
    bool present = true;
    if (caller_present == nullptr) {
      changed.wait(lock, ready);
    } else {
      const auto& check = *caller_present;
      while (present && !changed.wait_for(lock, kCallerCheckInterval, ready)) {
        lock.unlock();
        present = check();
        lock.lock();
      }
    }
    --readers;
    touched = clock();
    return present;
  }

  // Wakes every wait with the transfer cancelled; libcurl's progress
  // callback then ends it.
  void stop() {
    std::lock_guard lock(mutex);
    cancelled = true;
    changed.notify_all();
  }

  // A header block ends with an empty line; 1xx blocks are followed by the
  // real one.
  void on_header_line(std::string_view line) {
    std::lock_guard lock(mutex);
    if (line.starts_with("HTTP/")) {
      pending_headers.clear();
      const std::size_t space = line.find(' ');
      pending_status = 0;
      pending_status_text.clear();
      if (space != std::string_view::npos) {
        const std::string_view after = line.substr(space + 1);
        const std::size_t second = after.find(' ');
        pending_status = std::atol(std::string(after.substr(0, second)).c_str());
        if (second != std::string_view::npos) pending_status_text = std::string(trim(after.substr(second + 1)));
      }
      return;
    }
    const std::string_view content = trim(line);
    if (content.empty()) {
      if (pending_status >= 200 && !head_ready) {
        head.status = pending_status;
        head.status_text = pending_status_text;
        head.headers = std::move(pending_headers);
        head_ready = true;
        changed.notify_all();
      }
      pending_headers.clear();
      return;
    }
    const std::size_t colon = content.find(':');
    if (colon == std::string_view::npos) return;
    pending_headers.emplace_back(lower(content.substr(0, colon)), std::string(trim(content.substr(colon + 1))));
  }

  // Blocks while the reader is behind; answers false when cancelled. Only
  // the first piece after a read wakes anyone: readers wait for an empty
  // buffer to fill, nothing waits for a filled one to grow.
  bool on_body(std::string_view bytes) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return cancelled || body.size() < buffer_limit; });
    if (cancelled) return false;
    const bool was_empty = body.empty();
    // From the second piece on, room for all the buffer may hold is made at
    // once: growing by doubling copies the bytes again and touches fresh
    // memory at every step, which costs more than the copy itself.
    if (!was_empty && body.size() + bytes.size() > body.capacity()) body.reserve(buffer_limit + bytes.size());
    body.append(bytes);
    if (was_empty) changed.notify_all();
    return true;
  }

  void on_end(std::string text) {
    std::lock_guard lock(mutex);
    finished = true;
    if (!cancelled) failure = std::move(text);
    changed.notify_all();
  }
};

namespace {

std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<HttpBridge::Transfer*>(user)->on_header_line(std::string_view(data, size * count));
  return size * count;
}

std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
  return static_cast<HttpBridge::Transfer*>(user)->on_body(std::string_view(data, size * count)) ? size * count : 0;
}

int progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<HttpBridge::Transfer*>(user)->cancelled ? 1 : 0;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void perform(std::shared_ptr<HttpBridge::Transfer> transfer, HttpRequest request, bool allow_plain_http,
             const HttpRouting& routing) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    transfer->on_end("cannot start the HTTP request");
    return;
  }
  using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
  // Appends a line; false when memory ran out (the list stays as it was).
  const auto append = [](Slist& list, const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return false;
    static_cast<void>(list.release());
    list.reset(next);
    return true;
  };
  Slist headers;
  for (const auto& [name, value] : request.headers) {
    if (!append(headers, value.empty() ? name + ";" : name + ": " + value)) {
      transfer->on_end("cannot start the HTTP request");
      return;
    }
  }
  // The bridge passes bodies through untouched; no Expect round trip.
  static_cast<void>(append(headers, "Expect:"));
  Slist connect_to;
  for (const auto& entry : routing.connect_to) {
    if (!append(connect_to, entry)) {
      transfer->on_end("cannot start the HTTP request");
      return;
    }
  }
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  if (connect_to) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
  if (!routing.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, routing.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, allow_plain_http ? "http,https" : "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // Through a proxy, its reply to the tunnel request would otherwise reach
  // the header callback first and be taken for the service's answer.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, header_callback);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_callback);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress_callback);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, transfer.get());
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  // Bodies reach the page as sent; the page decodes what it asked for.
  curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);

  const CURLcode code = curl_easy_perform(c);
  if (code == CURLE_OK) {
    // A response without a body ends without the header block's notice.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    {
      std::lock_guard lock(transfer->mutex);
      if (!transfer->head_ready) {
        transfer->head.status = status;
        transfer->head.headers = std::move(transfer->pending_headers);
        transfer->head_ready = true;
      }
    }
    transfer->on_end("");
    return;
  }
  const std::string detail = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code));
  transfer->on_end(fmt::format("HTTP request failed: {}", detail));
}

}  // namespace

HttpBridge::CallerCheck::CallerCheck(std::function<bool()> present)
    : present_(std::move(present)), outer_(caller_present) {
  caller_present = &present_;
}

HttpBridge::CallerCheck::~CallerCheck() { caller_present = outer_; }

HttpBridge::HttpBridge(HttpAllowList allow_list, HttpRouting routing, std::chrono::milliseconds idle_bound,
                       IdleClock clock)
    : allow_list_(std::move(allow_list)),
      routing_(std::move(routing)),
      idle_bound_(idle_bound),
      clock_(std::move(clock)) {
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  reaper_ = std::thread([this] { reap(); });
}

HttpBridge::~HttpBridge() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    stop_.notify_all();
  }
  reaper_.join();
  std::lock_guard lock(mutex_);
  for (auto& [id, transfer] : transfers_) transfer->stop();
}

void HttpBridge::reap() {
  std::unique_lock lock(mutex_);
  while (!stop_.wait_for(lock, idle_bound_ / 4, [&] { return stopping_; })) {
    lock.unlock();
    forget_idle_transfers();
    lock.lock();
  }
}

void HttpBridge::forget_idle_transfers() {
  // Released outside the lock: a finished transfer's buffer goes with it.
  std::vector<std::shared_ptr<Transfer>> idle;
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  std::erase_if(transfers_, [&](const auto& entry) {
    Transfer& transfer = *entry.second;
    // Judged and cancelled under one lock: no read may begin in between.
    std::lock_guard transfer_lock(transfer.mutex);
    if (transfer.readers != 0 || now - transfer.touched < idle_bound_) return false;
    transfer.cancelled = true;
    transfer.changed.notify_all();
    idle.push_back(entry.second);
    return true;
  });
}

std::shared_ptr<HttpBridge::Transfer> HttpBridge::find(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = transfers_.find(id);
  return it == transfers_.end() ? nullptr : it->second;
}

void HttpBridge::forget(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  transfers_.erase(id);
}

Result<std::uint64_t> HttpBridge::fetch(const HttpRequest& request) {
  HttpRequest checked = request;
  checked.url = QV_TRY(allow_list_.admit(request.url));
  if (!is_token(checked.method)) return fail(fmt::format("invalid HTTP method: {}", request.method));
  for (const auto& [name, value] : checked.headers) {
    if (!is_token(name) || !is_header_value(value)) return fail(fmt::format("invalid HTTP header: {}", name));
  }
  const bool plain_http = checked.url.starts_with("http://");

  auto transfer = std::make_shared<Transfer>(clock_);
  if (checked.buffer_limit > 0) transfer->buffer_limit = checked.buffer_limit;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (transfers_.size() >= kMaxTransfers) return fail("too many HTTP requests are open");
    id = next_id_++;
    transfers_.emplace(id, transfer);
  }
  transfer->head.id = id;
  transfer->head.url = checked.url;
  std::thread(perform, transfer, std::move(checked), plain_http, routing_).detach();
  return id;
}

Result<HttpResponseHead> HttpBridge::response(std::uint64_t id) {
  const auto transfer = find(id);
  if (!transfer) return fail(fmt::format("unknown HTTP request {}", id));
  std::unique_lock lock(transfer->mutex);
  if (!transfer->await(lock, [&] { return transfer->cancelled || transfer->head_ready || transfer->finished; })) {
    return fail(std::string(kCallerGoneText));
  }
  if (transfer->cancelled) return fail("HTTP request cancelled");
  if (!transfer->head_ready) {
    std::string failure = transfer->failure;
    lock.unlock();
    forget(id);
    return fail(failure);
  }
  return transfer->head;
}

Result<HttpChunk> HttpBridge::read(std::uint64_t id) {
  const auto transfer = find(id);
  if (!transfer) return fail(fmt::format("unknown HTTP request {}", id));
  std::unique_lock lock(transfer->mutex);
  if (!transfer->await(lock, [&] { return transfer->cancelled || transfer->finished || !transfer->body.empty(); })) {
    return fail(std::string(kCallerGoneText));
  }
  if (transfer->cancelled) return fail("HTTP request cancelled");
  HttpChunk chunk;
  // The buffer changes hands; the transfer starts a new one.
  chunk.bytes.swap(transfer->body);
  transfer->changed.notify_all();
  if (transfer->finished && chunk.bytes.empty()) {
    std::string failure = transfer->failure;
    lock.unlock();
    forget(id);
    if (!failure.empty()) return fail(failure);
    chunk.done = true;
  }
  return chunk;
}

void HttpBridge::restore_buffer_limit(std::uint64_t id) {
  const auto transfer = find(id);
  if (!transfer) return;
  std::lock_guard lock(transfer->mutex);
  transfer->buffer_limit = kMaxBufferedBytes;
}

void HttpBridge::cancel(std::uint64_t id) {
  const auto transfer = find(id);
  if (!transfer) return;
  transfer->stop();
  forget(id);
}

std::vector<std::uint64_t> HttpBridge::cancel_all() {
  std::map<std::uint64_t, std::shared_ptr<Transfer>> open;
  {
    std::lock_guard lock(mutex_);
    open.swap(transfers_);
  }
  std::vector<std::uint64_t> ids;
  for (auto& [id, transfer] : open) {
    transfer->stop();
    ids.push_back(id);
  }
  return ids;
}

}  // namespace quorvellin::platform
