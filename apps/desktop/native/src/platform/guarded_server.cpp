#include "platform/guarded_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

namespace quorvellin::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kReadBuffer = 4096;
// What a refused request may still have in flight is read and dropped, so the
// client sees the answer instead of a reset, but no more than this.
constexpr std::size_t kDrainBytes = 1024 * 1024;
constexpr milliseconds kDrainTime{200};
// Waits are sliced so a stopping server is noticed.
constexpr milliseconds kWaitSlice{100};

milliseconds seconds_and_micros(time_t sec, time_t usec) {
  return milliseconds(sec * 1000 + usec / 1000);
}

// Answers the poll events, 0 on timeout, -1 on error.
int wait_for(int sock, short events, milliseconds timeout) {
  pollfd fd{sock, events, 0};
  const int ready = ::poll(&fd, 1, static_cast<int>(std::max<milliseconds::rep>(timeout.count(), 0)));
  return ready <= 0 ? ready : fd.revents;
}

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

class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int sock, milliseconds read_timeout, milliseconds write_timeout)
      : sock_(sock), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

  // Waits for the first byte of the next request; false when the connection
  // stayed idle, closed, or the server is stopping.
  template <class Running>
  bool wait_for_request(milliseconds idle, const Running& running) {
    if (pos_ < len_) return true;
    const auto end = Clock::now() + idle;
    while (running()) {
      const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
      if (left.count() <= 0) return false;
      const int ready = wait_for(sock_, POLLIN, std::min(left, kWaitSlice));
      if (ready < 0) return false;
      if (ready > 0) return true;
    }
    return false;
  }

  void begin_request(milliseconds head_deadline) {
    deadline_ = Clock::now() + head_deadline;
    head_.clear();
    in_head_ = true;
  }
  void trust() {
    deadline_.reset();
    in_head_ = false;
  }
  void close_after() { close_after_ = true; }
  bool closing() const { return close_after_; }
  const std::string& head() const { return head_; }

  // Reads and drops what the client still sends, within a small bound.
  void drain() {
    const auto end = Clock::now() + kDrainTime;
    std::size_t dropped = len_ - pos_;
    pos_ = len_ = 0;
    while (dropped < kDrainBytes) {
      const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
      if (left.count() <= 0 || wait_for(sock_, POLLIN, left) <= 0) return;
      const ssize_t n = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
      if (n <= 0) return;
      dropped += static_cast<std::size_t>(n);
    }
  }

  bool is_readable() const override {
    return pos_ < len_ || wait_for(sock_, POLLIN, read_timeout_) > 0;
  }

  // A peer that hung up is not writable, so idle streams notice it early.
  bool is_writable() const override {
    const int ready = wait_for(sock_, POLLOUT | POLLRDHUP, write_timeout_);
    return ready > 0 && (ready & (POLLERR | POLLHUP | POLLRDHUP)) == 0 && (ready & POLLOUT) != 0;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == len_) {
      milliseconds timeout = read_timeout_;
      if (deadline_) {
        const auto left = std::chrono::duration_cast<milliseconds>(*deadline_ - Clock::now());
        if (left.count() <= 0) return -1;
        timeout = std::min(timeout, left);
      }
      if (wait_for(sock_, POLLIN, timeout) <= 0) return -1;
      const ssize_t n = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
      if (n <= 0) return n;
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, len_ - pos_);
    // The library bounds each line but not their number, and keeps every
    // line it reads: a head past this bound is not read on, and the
    // connection ends.
    if (in_head_ && head_.size() + n > kHeadRecordLimit) {
      close_after_ = true;
      return -1;
    }
    std::memcpy(ptr, buffer_.data() + pos_, n);
    if (in_head_) head_.append(ptr, n);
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
  static constexpr std::size_t kHeadRecordLimit = 64 * 1024;

  int sock_;
  milliseconds read_timeout_;
  milliseconds write_timeout_;
  std::array<char, kReadBuffer> buffer_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::optional<Clock::time_point> deadline_;
  std::string head_;
  bool in_head_ = false;
  bool close_after_ = false;
};

thread_local ConnectionStream* current_stream = nullptr;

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

}  // namespace

GuardedServer::GuardedServer(ConnectionLimits limits) : limits_(limits) {
  // Clients keep an idle connection for as long as the answers' Keep-Alive
  // line says and then send on it without a retry: the line must not promise
  // more than the idle limit, or a request meets a connection closed under it.
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.idle_timeout).count());
}

std::vector<std::string> GuardedServer::received_header_values(std::string_view name) {
  std::vector<std::string> values;
  if (current_stream == nullptr) return values;
  std::string_view head = current_stream->head();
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

void GuardedServer::trust_current_request() {
  if (current_stream != nullptr) current_stream->trust();
}

void GuardedServer::close_after_answer() {
  if (current_stream != nullptr) current_stream->close_after();
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  // An answer leaves in two writes (head, then body); with Nagle's rule the
  // body's last segment would wait for the client's delayed acknowledgement
  // of the head, tens of milliseconds per answer on a kept-alive connection.
  const int no_delay = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
  ConnectionStream stream(sock, seconds_and_micros(read_timeout_sec_, read_timeout_usec_),
                          seconds_and_micros(write_timeout_sec_, write_timeout_usec_));
  const auto running = [this] { return svr_sock_ != INVALID_SOCKET; };
  bool ok = true;
  current_stream = &stream;
  for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
    if (!stream.wait_for_request(limits_.idle_timeout, running)) break;
    stream.begin_request(limits_.head_deadline);
    bool closed = false;
    ok = process_request(stream, left == 1 || !running(), closed, nullptr);
    if (!ok || closed || stream.closing()) break;
  }
  current_stream = nullptr;
  if (stream.closing()) {
    ::shutdown(sock, SHUT_WR);
    stream.drain();
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace quorvellin::platform
