#include "platform/guarded_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace quorvellin::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kReadBuffer = 4096;
// The library bounds each head line but not their number: a head not whole
// within this many bytes is not read on, and its connection ends.
constexpr std::size_t kHeadLimit = 64 * 1024;
// What a refused request may still have in flight is read and dropped, so the
// client sees the answer instead of a reset, but no more than this.
constexpr std::size_t kDrainBytes = 1024 * 1024;
constexpr milliseconds kDrainTime{200};
constexpr int kListenBacklog = 512;

milliseconds seconds_and_micros(time_t sec, time_t usec) {
  return milliseconds(sec * 1000 + usec / 1000);
}

// Answers the poll events, 0 on timeout, -1 on error.
int wait_for(int sock, short events, milliseconds timeout) {
  pollfd fd{sock, events, 0};
  const int ready = ::poll(&fd, 1, static_cast<int>(std::max<milliseconds::rep>(timeout.count(), 0)));
  return ready <= 0 ? ready : fd.revents;
}

void close_socket(int sock) {
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool all_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_token_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A header line (its CR LF left off) names its field with a token right
// before the colon: no white space there, no folded line, no line without one.
bool is_field_line(std::string_view line) {
  const auto colon = line.find(':');
  return colon != 0 && colon != std::string_view::npos && std::ranges::all_of(line.substr(0, colon), is_token_char);
}

// The trimmed values of the lines of `head` named `name` (any case), in order.
std::vector<std::string> header_values(std::string_view head, std::string_view name) {
  std::vector<std::string> values;
  // The first line is the request line.
  bool first = true;
  while (!head.empty()) {
    const auto eol = head.find('\n');
    const std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 1);
    if (std::exchange(first, false)) continue;
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && same_name(line.substr(0, colon), name)) {
      values.emplace_back(trimmed(line.substr(colon + 1)));
    }
  }
  return values;
}

// Chunk sizes may add up to less than 2^59 whatever the server's limit: far
// beyond any body a server takes, short of where the library's strtoul
// saturates, and small enough that the sums below never overflow.
constexpr std::uint64_t kChunkedBodyCap = (std::uint64_t{1} << 59) - 1;

// Follows a chunked body byte by byte as the library takes it. The library
// reads a chunk size with strtoul, which takes "-2" for a length near 2^64,
// "2z" for 2 and a bare line feed for a line's end, and then waits for bytes
// that never come; here such a byte ends the body at once. So does the digit
// that takes the chunk sizes so far past `limit`: the library holds a chunked
// body to no limit, and would wait for the bytes a size promised.
class ChunkedBody {
 public:
  explicit ChunkedBody(std::uint64_t limit) : limit_(std::min(limit, kChunkedBodyCap)) {}

  // Whether every byte of `data`, the next of the body, keeps to the framing.
  bool take(std::string_view data) {
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (state_ == State::Data) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, data.size() - i));
        left_ -= n;
        i += n - 1;
        if (left_ == 0) state_ = State::DataCr;
        continue;
      }
      if (!step(data[i])) return false;
    }
    return true;
  }

  // The body was refused for its size rather than its framing.
  bool too_large() const { return too_large_; }

 private:
  enum class State { Size, Blank, Extension, SizeLf, Data, DataCr, DataLf, Trailer, TrailerLine, TrailerLf, EndLf, Done };

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool step(char c) {
    switch (state_) {
      case State::Size:
        if (const int digit = hex_value(c); digit >= 0) {
          // Before the step left_ is within the cap, so it cannot overflow.
          left_ = left_ * 16 + static_cast<std::uint64_t>(digit);
          ++digits_;
          if (left_ > limit_ - total_) return (too_large_ = true), false;
          return true;
        }
        if (digits_ == 0) return false;
        if (c == ' ' || c == '\t') return (state_ = State::Blank), true;
        if (c == ';') return (state_ = State::Extension), true;
        return c == '\r' && ((state_ = State::SizeLf), true);
      case State::Blank:
        if (c == ' ' || c == '\t') return true;
        return c == ';' && ((state_ = State::Extension), true);
      case State::Extension:
        if (c == '\r') state_ = State::SizeLf;
        return c != '\n';
      case State::SizeLf:
        if (c != '\n') return false;
        digits_ = 0;
        total_ += left_;
        state_ = left_ == 0 ? State::Trailer : State::Data;
        return true;
      case State::DataCr:
        return c == '\r' && ((state_ = State::DataLf), true);
      case State::DataLf:
        return c == '\n' && ((state_ = State::Size), true);
      case State::Trailer:
        state_ = c == '\r' ? State::EndLf : State::TrailerLine;
        return c != '\n';
      case State::TrailerLine:
        if (c == '\r') state_ = State::TrailerLf;
        return c != '\n';
      case State::TrailerLf:
        return c == '\n' && ((state_ = State::Trailer), true);
      case State::EndLf:
        return c == '\n' && ((state_ = State::Done), true);
      case State::Data:
      case State::Done:
        return true;
    }
    return false;
  }

  State state_ = State::Size;
  std::uint64_t limit_;
  // The sizes of the chunks before the current one.
  std::uint64_t total_ = 0;
  std::uint64_t left_ = 0;
  std::size_t digits_ = 0;
  bool too_large_ = false;
};

void address_of(int sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  const int got = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length)
                       : ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
  if (got != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

// One request on a connection, its head already received whole.
class ConnectionStream final : public httplib::Stream {
 public:
  // Reads of a request not yet trusted end at `deadline`; a head `cut`
  // short has nothing after it. A body declared past `body_limit` is not
  // read at all.
  ConnectionStream(int sock, milliseconds read_timeout, milliseconds write_timeout, std::string received,
                   std::size_t head_length, bool cut, Clock::time_point deadline, std::uint64_t body_limit)
      : sock_(sock),
        read_timeout_(read_timeout),
        write_timeout_(write_timeout),
        head_(received.substr(0, head_length)),
        pending_(std::move(received)),
        deadline_(deadline),
        cut_(cut),
        close_after_(cut),
        head_left_(head_.size()) {
    if (cut) return;
    // The library reads a chunked body when the first such line says so, and
    // else takes the first Content-Length line as strtoull reads it.
    const auto encodings = header_values(head_, "Transfer-Encoding");
    const auto lengths = header_values(head_, "Content-Length");
    if (!encodings.empty() && same_name(encodings.front(), "chunked")) {
      chunked_.emplace(body_limit);
    } else if (!lengths.empty()) {
      length_too_large_ = std::strtoull(lengths.front().c_str(), nullptr, 10) > body_limit;
    }
  }

  void trust() { deadline_.reset(); }
  void close_after() { close_after_ = true; }
  bool closing() const { return close_after_; }
  bool refused_as_too_large() const { return refused_ && (length_too_large_ || (chunked_ && chunked_->too_large())); }
  const std::string& head() const { return head_; }
  // What came after this request: the start of the next.
  std::string unread() const { return pending_.substr(pos_); }

  // Reads and drops what the client still sends, within a small bound.
  void drain() {
    const auto end = Clock::now() + kDrainTime;
    std::size_t dropped = pending_.size() - pos_;
    std::array<char, kReadBuffer> buffer{};
    while (dropped < kDrainBytes) {
      const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
      if (left.count() <= 0 || wait_for(sock_, POLLIN, left) <= 0) return;
      const ssize_t n = ::recv(sock_, buffer.data(), buffer.size(), 0);
      if (n <= 0) return;
      dropped += static_cast<std::size_t>(n);
    }
  }

  bool is_readable() const override {
    return pos_ < pending_.size() || wait_for(sock_, POLLIN, read_timeout_) > 0;
  }

  // At once: the peer has not hung up (nor shut down its side).
  bool peer_connected() const {
    const int ready = wait_for(sock_, POLLRDHUP, milliseconds(0));
    return ready <= 0 || (ready & (POLLERR | POLLHUP | POLLRDHUP)) == 0;
  }

  // A peer that hung up is not writable, so idle streams notice it early.
  bool is_writable() const override {
    const int ready = wait_for(sock_, POLLOUT | POLLRDHUP, write_timeout_);
    return ready > 0 && (ready & (POLLERR | POLLHUP | POLLRDHUP)) == 0 && (ready & POLLOUT) != 0;
  }

  ssize_t read(char* ptr, size_t size) override {
    // The library would read a body declared past the limit away before its
    // 413, waiting for bytes that may never come: none of it is read.
    if (refused_ || (length_too_large_ && head_left_ == 0)) return refuse();
    if (pos_ == pending_.size()) {
      if (cut_) return -1;
      milliseconds timeout = read_timeout_;
      if (deadline_) {
        const auto left = std::chrono::duration_cast<milliseconds>(*deadline_ - Clock::now());
        if (left.count() <= 0) return -1;
        timeout = std::min(timeout, left);
      }
      if (wait_for(sock_, POLLIN, timeout) <= 0) return -1;
      pending_.resize(kReadBuffer);
      pos_ = 0;
      const ssize_t n = ::recv(sock_, pending_.data(), pending_.size(), 0);
      pending_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      if (n <= 0) return n;
    }
    std::size_t n = std::min(size, pending_.size() - pos_);
    if (length_too_large_) n = std::min(n, head_left_);
    const std::size_t of_head = std::min(n, head_left_);
    if (chunked_ && !chunked_->take(std::string_view(pending_).substr(pos_ + of_head, n - of_head))) return refuse();
    head_left_ -= of_head;
    std::memcpy(ptr, pending_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (wait_for(sock_, POLLOUT, write_timeout_) <= 0) return -1;
    return ::send(sock_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, false, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  // The library answers a body that cannot be read with 400 (413 when its
  // length is declared past the limit), and what follows on the connection
  // is no request.
  ssize_t refuse() {
    refused_ = true;
    close_after_ = true;
    return -1;
  }

  int sock_;
  milliseconds read_timeout_;
  milliseconds write_timeout_;
  std::string head_;
  std::string pending_;
  std::size_t pos_ = 0;
  std::optional<Clock::time_point> deadline_;
  bool cut_;
  bool close_after_;
  // Bytes of the head not yet handed to the library.
  std::size_t head_left_;
  std::optional<ChunkedBody> chunked_;
  bool length_too_large_ = false;
  bool refused_ = false;
};

thread_local ConnectionStream* current_stream = nullptr;

}  // namespace

// A connection between requests.
struct GuardedServer::Waiting {
  int sock = -1;
  // Requests it may still make.
  std::size_t requests_left = 0;
  // What has come of its next request (and of any sent after it).
  std::string received;
  // Where the first line of `received` not yet judged starts.
  std::size_t judged = 0;
  // Set once the head in `received` is whole, or cut at the limit or after
  // a malformed line.
  std::size_t head_length = 0;
  bool cut = false;
  // When it began to wait.
  Clock::time_point since;
  // The idle limit until a first byte came, then the head's deadline.
  Clock::time_point deadline;
  bool hung_up = false;
};

// The library's task queue, which it hands every accepted connection: the
// connection goes to the watcher at once, and to a worker once the head of
// its request is whole.
class GuardedServer::Connections final : public httplib::TaskQueue {
 public:
  explicit Connections(GuardedServer& server)
      : server_(server), workers_(server.limits_.workers), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    watcher_ = std::thread([this] { watch(); });
  }
  ~Connections() override {
    server_.connections_ = nullptr;
    ::close(wake_);
  }

  // The task is the library's call of process_and_close_socket, which only
  // hands the connection to `wait`: the accepting thread runs it itself.
  void enqueue(std::function<void()> task) override { task(); }

  // The server stopped accepting: connections idle between requests end,
  // heads on their way still have until their deadline, and the requests
  // under way finish.
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    watcher_.join();
    workers_.shutdown();
  }

  // A connection that waits for its next request; ended when the server is
  // stopping.
  void wait(Waiting connection) {
    connection.since = Clock::now();
    connection.deadline = connection.since + (connection.received.empty() ? server_.limits_.idle_timeout
                                                                          : server_.limits_.head_deadline);
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        arrived_.push_back(std::move(connection));
        wake();
        return;
      }
    }
    close_socket(connection.sock);
  }

 private:
  void wake() {
    const std::uint64_t one = 1;
    // A wake already pending does as well when the counter is full.
    if (::write(wake_, &one, sizeof one) < 0) return;
  }

  // Reads what has come on a connection the poll found ready.
  void receive(Waiting& connection, Clock::time_point now) const {
    std::array<char, 4 * kReadBuffer> buffer{};
    const ssize_t n = ::recv(connection.sock, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      connection.hung_up = true;
      return;
    }
    if (n < 0) return;
    if (connection.received.empty()) connection.deadline = now + server_.limits_.head_deadline;
    connection.received.append(buffer.data(), static_cast<std::size_t>(n));
  }

  // Whether the connection stays with the watcher: a whole head goes to a
  // worker, and one that can no longer come ends.
  bool keep(Waiting& connection, Clock::time_point now, bool stopping) {
    judge_head(connection);
    if (connection.head_length > kHeadLimit ||
        (connection.head_length == 0 && connection.received.size() >= kHeadLimit)) {
      // Too long to be judged whole: the library refuses the head it is
      // given, and the connection ends.
      connection.received.resize(kHeadLimit);
      connection.head_length = kHeadLimit;
      connection.cut = true;
    }
    if (connection.head_length != 0) {
      workers_.enqueue([this, connection] { server_.serve(*this, connection); });
      return false;
    }
    if (connection.hung_up || now >= connection.deadline || (stopping && connection.received.empty())) {
      close_socket(connection.sock);
      return false;
    }
    return true;
  }

  // Judges the lines of the head that came since the last look. The head is
  // whole at its first empty line (exactly CR LF, as the library takes it).
  // A line that does not end in CR LF, or a header line whose name is not a
  // token, makes it malformed: it is cut after that line, so the library
  // answers 400 at once instead of the head waiting for its deadline or
  // being read with a field the library misnames.
  static void judge_head(Waiting& connection) {
    const std::string_view received = connection.received;
    while (connection.head_length == 0) {
      const auto eol = received.find('\n', connection.judged);
      if (eol == std::string_view::npos) return;
      const std::string_view line = received.substr(connection.judged, eol + 1 - connection.judged);
      const bool request_line = connection.judged == 0;
      connection.judged = eol + 1;
      if (line == "\r\n") {
        connection.head_length = eol + 1;
      } else if (!line.ends_with("\r\n") || (!request_line && !is_field_line(line.substr(0, line.size() - 2)))) {
        connection.head_length = eol + 1;
        connection.cut = true;
        connection.received.resize(eol + 1);
      }
    }
  }

  void watch() {
    std::vector<Waiting> waiting;
    std::vector<pollfd> polled;
    for (;;) {
      bool stopping = false;
      {
        std::lock_guard lock(mutex_);
        stopping = stopping_;
        std::ranges::move(arrived_, std::back_inserter(waiting));
        arrived_.clear();
      }
      const auto now = Clock::now();
      std::erase_if(waiting, [&](Waiting& connection) { return !keep(connection, now, stopping); });
      if (stopping && waiting.empty()) return;
      // The newest are kept: a stranger's many connections cannot keep out
      // the one that comes after them.
      if (waiting.size() > server_.limits_.waiting_connections) {
        std::ranges::stable_sort(waiting, {}, &Waiting::since);
        const auto excess = static_cast<std::ptrdiff_t>(waiting.size() - server_.limits_.waiting_connections);
        std::for_each(waiting.begin(), waiting.begin() + excess, [](const Waiting& c) { close_socket(c.sock); });
        waiting.erase(waiting.begin(), waiting.begin() + excess);
      }
      polled.assign(1, pollfd{wake_, POLLIN, 0});
      auto next = now + std::chrono::seconds(1);
      for (const auto& connection : waiting) {
        polled.push_back(pollfd{connection.sock, POLLIN, 0});
        next = std::min(next, connection.deadline);
      }
      const auto timeout = std::chrono::ceil<milliseconds>(next - now).count();
      if (::poll(polled.data(), polled.size(), static_cast<int>(std::max<milliseconds::rep>(timeout, 0))) <= 0) {
        continue;
      }
      if (polled.front().revents != 0) {
        std::uint64_t count = 0;
        if (::read(wake_, &count, sizeof count) < 0) count = 0;
      }
      const auto ready = Clock::now();
      for (std::size_t i = 0; i < waiting.size(); ++i) {
        if (polled[i + 1].revents != 0) receive(waiting[i], ready);
      }
    }
  }

  GuardedServer& server_;
  httplib::ThreadPool workers_;
  int wake_;
  std::thread watcher_;
  std::mutex mutex_;
  std::vector<Waiting> arrived_;
  bool stopping_ = false;
};

GuardedServer::GuardedServer(ConnectionLimits limits) : limits_(limits) {
  // Clients keep an idle connection for as long as the answers' Keep-Alive
  // line says and then send on it without a retry: the line must not promise
  // more than the idle limit, or a request meets a connection closed under it.
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.idle_timeout).count());
  // The library answers any chunked body it could not read with 400: one
  // refused for the size its chunks declared is too large, not malformed.
  set_error_handler(HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
    if (current_stream != nullptr && current_stream->refused_as_too_large() && response.status == 400) {
      response.status = 413;
    }
    return HandlerResponse::Unhandled;
  }));
  new_task_queue = [this] {
    // The library listens with a backlog of five: a burst of connections
    // would fill it, and one coming after would wait a second or more for its
    // handshake's retry. The socket is listening here, and a second listen
    // only changes its backlog.
    ::listen(svr_sock_, kListenBacklog);
    auto* connections = new Connections(*this);
    connections_ = connections;
    return connections;
  };
}

std::vector<std::string> GuardedServer::received_header_values(std::string_view name) {
  if (current_stream == nullptr) return {};
  return header_values(current_stream->head(), name);
}

bool GuardedServer::framing_is_sound() {
  const auto lengths = received_header_values("Content-Length");
  const auto encodings = received_header_values("Transfer-Encoding");
  if (!encodings.empty()) {
    // The library reads a chunked body only when the line says just that,
    // and would take any other as no body at all.
    return lengths.empty() && encodings.size() == 1 && same_name(encodings.front(), "chunked");
  }
  return std::ranges::all_of(lengths, [&](const std::string& length) {
    return !length.empty() && length.size() <= 18 && all_digits(length) && length == lengths.front();
  });
}

bool GuardedServer::declares_body() {
  if (!received_header_values("Transfer-Encoding").empty()) return true;
  const auto lengths = received_header_values("Content-Length");
  return !lengths.empty() && !std::ranges::all_of(lengths.front(), [](char c) { return c == '0'; });
}

void GuardedServer::trust_current_request() {
  if (current_stream != nullptr) current_stream->trust();
}

void GuardedServer::close_after_answer() {
  if (current_stream != nullptr) current_stream->close_after();
}

bool GuardedServer::client_connected() { return current_stream == nullptr || current_stream->peer_connected(); }

bool GuardedServer::process_and_close_socket(socket_t sock) {
  // An answer leaves in two writes (head, then body); with Nagle's rule the
  // body's last segment would wait for the client's delayed acknowledgement
  // of the head, tens of milliseconds per answer on a kept-alive connection.
  const int no_delay = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
  Waiting connection;
  connection.sock = sock;
  connection.requests_left = keep_alive_max_count_;
  connections_->wait(std::move(connection));
  return true;
}

void GuardedServer::serve(Connections& connections, Waiting connection) {
  ConnectionStream stream(connection.sock, seconds_and_micros(read_timeout_sec_, read_timeout_usec_),
                          seconds_and_micros(write_timeout_sec_, write_timeout_usec_), std::move(connection.received),
                          connection.head_length, connection.cut, connection.deadline, payload_max_length_);
  const bool last = connection.requests_left == 1 || svr_sock_ == INVALID_SOCKET;
  bool closed = false;
  current_stream = &stream;
  const bool ok = process_request(stream, last, closed, nullptr);
  current_stream = nullptr;
  if (ok && !last && !closed && !stream.closing()) {
    Waiting next;
    next.sock = connection.sock;
    next.requests_left = connection.requests_left - 1;
    next.received = stream.unread();
    connections.wait(std::move(next));
    return;
  }
  if (stream.closing()) {
    ::shutdown(connection.sock, SHUT_WR);
    stream.drain();
  }
  close_socket(connection.sock);
}

}  // namespace quorvellin::platform
