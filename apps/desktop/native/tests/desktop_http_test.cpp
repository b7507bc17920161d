// The HTTP bridge: its allow-list, and transfers against loopback fakes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/record.hpp"
#include "platform/http_allow_list.hpp"
#include "platform/http_bridge.hpp"
#include "support/update_fixtures.hpp"

using namespace quorvellin;
using namespace quorvellin::platform;

namespace {

// Each admitted pair is the address as written and the exact string the list hands back for
// sending; the expected results show that a fragment is dropped while a query is kept, and that
// host case, the default port 443 and an empty path are normalised.
TEST(HttpAllowList, AdmitsTheSevenServicesOnlyOverHttps) {
  // Not in validation mode and with no loopback origins, so only the standard https services can
  // pass.
  const auto list = HttpAllowList::standard(false, "");
  const std::vector<std::pair<std::string, std::string>> admitted = {
      {"https://ai.quorvellin.app/v1/chat", "https://ai.quorvellin.app/v1/chat"},
      {"https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions",
       "https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions"},
      {"https://open.bigmodel.cn/api/paas/v4/chat/completions?x=1#frag",
       "https://open.bigmodel.cn/api/paas/v4/chat/completions?x=1"},
      {"https://ilinkai.weixin.qq.com/ilink/bot/getupdates", "https://ilinkai.weixin.qq.com/ilink/bot/getupdates"},
      {"https://novac2c.cdn.weixin.qq.com/c2c/download", "https://novac2c.cdn.weixin.qq.com/c2c/download"},
      {"https://a.b.weixin.qq.com/", "https://a.b.weixin.qq.com/"},
      {"https://github.com/owner/repo/blob/main/SKILL.md", "https://github.com/owner/repo/blob/main/SKILL.md"},
      {"https://raw.githubusercontent.com/o/r/main/SKILL.md", "https://raw.githubusercontent.com/o/r/main/SKILL.md"},
      // Case, the default port and an empty path are normalised.
      {"HTTPS://GitHub.COM", "https://github.com/"},
      {"https://github.com:443/x", "https://github.com/x"},
      {"https://github.com:/x", "https://github.com/x"},
      {"https://github.com?q=1", "https://github.com/?q=1"},
      // Full-width letters fold to the same host, as browsers read them.
      {"https://ｇｉｔｈｕｂ.com/x", "https://github.com/x"},
      {"https://%67ithub.com/x", "https://github.com/x"},
      {"https://github.com/路径", "https://github.com/%E8%B7%AF%E5%BE%84"},
  };
  // ASSERT stops at the first refusal and prints the list's own error text; EXPECT_EQ then checks
  // the normalised form.
  for (const auto& [url, sent] : admitted) {
    const auto result = list.admit(url);
    ASSERT_TRUE(result) << url << ": " << result.error();
    EXPECT_EQ(*result, sent) << url;
  }
  // Each refused address probes one way a host could be misread or smuggled: sub-domain edges,
  // credentials, backslashes, spaces, IP literals, punycode, bad or non-default ports, bad percent
  // escapes and malformed schemes.
  const std::vector<std::string> refused = {
      "http://github.com/x",                    // plain http
      "http://ai.quorvellin.app/",              // plain http on the AI host
      "https://weixin.qq.com/",                 // the bare domain is not below itself
      "https://evilweixin.qq.com/",             // not a sub-domain
      "https://weixin.qq.com.evil.example/",    // suffix elsewhere
      "https://gist.github.com/x",              // another GitHub host
      "https://api.github.com/x",
      "https://github.com./x",                  // trailing dot
      "https://github.com:8443/x",              // another port
      "https://user:pw@github.com/x",           // user information
      "https://github.com@evil.example/x",
      "https://evil.example\\@github.com/",      // backslash
      "https://evil.example/https://github.com/",
      "https://github.com /x",                  // white space
      "https://[::1]/x",
      "https://127.0.0.1/x",
      "https://xn--github-xyz.com/",
      "https://github.com:99999/x",
      "https://github.com:4a3/x",
      "https://%zzgithub.com/",
      "ftp://github.com/x",
      "file:///etc/passwd",
      "github.com/x",
      "https:github.com/x",
      "",
  };
  // The list must refuse every one of these, the empty string included.
  for (const auto& url : refused) EXPECT_FALSE(list.admit(url)) << url;
}

// Loopback origins come in one string split by commas and white space; the test shows which origin
// spellings take effect.
TEST(HttpAllowList, LoopbackOriginsOnlyInValidationMode) {
  // Only the first two entries are expected to admit anything: the 4101 one despite its trailing
  // slash, while the localhost name, the leading-zero port 04103 and the https origin admit
  // nothing.
  const std::string origins = "http://127.0.0.1:4100, http://127.0.0.1:4101/ http://localhost:4102 "
                              "http://127.0.0.1:04103 https://127.0.0.1:4104";
  const auto validating = HttpAllowList::standard(true, origins);
  // An admitted loopback address comes back unchanged, path included.
  EXPECT_EQ(validating.admit("http://127.0.0.1:4100/v1/models").value(), "http://127.0.0.1:4100/v1/models");
  EXPECT_TRUE(validating.admit("http://127.0.0.1:4101"));
  // Refused even in validation mode: origins whose spelling took no effect, a scheme or address
  // other than the origin's, and a missing port.
  for (const char* url : {"http://127.0.0.1:4102/", "http://localhost:4102/", "http://127.0.0.1:4103/",
                                "http://127.0.0.1:4104/", "https://127.0.0.1:4100/", "http://127.0.0.1/",
                                "http://127.0.0.2:4100/"}) {
    EXPECT_FALSE(validating.admit(url)) << url;
  }
  // The same origins give nothing outside validation mode.
  EXPECT_FALSE(HttpAllowList::standard(false, origins).admit("http://127.0.0.1:4100/v1/models"));
}

// A listener that only counts the connections it is offered.
class CountingListener {
 public:
  // Binds port 0 on loopback so the kernel picks a free port, then reads it back with getsockname;
  // the socket is non-blocking so accept() can drain without waiting.
  CountingListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Connections queue in the backlog of 16 even though nothing accepts them until accepted() is
    // called.
    listen(fd_, 16);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~CountingListener() { close(fd_); }
  int port() const { return port_; }
  // Accepts and closes everything queued; on the non-blocking socket accept() returns -1 once the
  // queue is empty, which ends the loop with the count.
  int accepted() {
    int count = 0;
    for (int fd; (fd = accept(fd_, nullptr, nullptr)) >= 0; ++count) close(fd);
    return count;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Every URL here points at the live listener, yet none should be admitted, so a zero count proves
// no connection was even attempted.
TEST(HttpBridge, RefusedAddressesOpenNoConnection) {
  CountingListener listener;
  const std::string port = std::to_string(listener.port());
  // Outside validation mode the loopback origin is ignored.
  HttpBridge outside(HttpAllowList::standard(false, "http://127.0.0.1:" + port));
  // In validation mode only port 1 is allowed, so the listener's port is not.
  HttpBridge validating(HttpAllowList::standard(true, "http://127.0.0.1:1"));
  for (auto* bridge : {&outside, &validating}) {
    for (const std::string& url : {"http://127.0.0.1:" + port + "/", "https://127.0.0.1:" + port + "/",
                                  "http://localhost:" + port + "/"}) {
      const auto started = bridge->fetch({"GET", url, {}, ""});
      ASSERT_FALSE(started) << url;
      // The refusal text names the address exactly as given.
      EXPECT_EQ(started.error(), "URL not allowed by the HTTP bridge: " + url);
    }
  }
  // Gives any stray connect time to land in the backlog before it is counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(listener.accepted(), 0);
}

// Nine MiB plus 7 bytes is more than twice the 4 MiB buffer bound, and with 100003-byte pieces it
// ends on a partial piece (94 full pieces leave 36909 bytes).
constexpr std::size_t kLargeBody = 9u * 1024 * 1024 + 7;
// A byte that depends on the absolute position, so a lost, doubled or moved piece changes what is
// read: position 1 gives 131, position 2 gives 262 & 0xFF = 6.
char pattern(std::size_t at) { return static_cast<char>((at * 131 + at / 4099) & 0xFF); }

class FakeService : public ::testing::Test {
 protected:
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Counts hits on /target, so a followed redirect would show.
  std::atomic<int> followed{0};
  // Set in TearDown so the /endless providers stop writing and the server can stop.
  std::atomic<bool> release{false};
  // Written by the server thread in /echo and read by the test after the response is in.
  std::string seen_body;
  std::string seen_header;

  void SetUp() override {
    server.Get("/stream", [](const httplib::Request&, httplib::Response& response) {
      response.set_header("X-Fake", "yes");
      // The offset is the number of bytes already sent: three writes of "abc" reach offset 9 and
      // end the body, and the 50 ms pause between writes makes them arrive as separate pieces.
      response.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= 9) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return sink.write("abc", 3);
      });
    });
    server.Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
      response.status = 302;
      response.set_header("Location", "/target");
    });
    server.Get("/target", [this](const httplib::Request&, httplib::Response&) { ++followed; });
    server.Post("/echo", [this](const httplib::Request& request, httplib::Response& response) {
      seen_body = request.body;
      seen_header = request.get_header_value("X-Key");
      response.status = 201;
      response.set_content("ok", "text/plain");
    });
    server.Get("/endless", [this](const httplib::Request&, httplib::Response& response) {
      // Writes one byte every 20 ms for as long as release is false; returning false ends the
      // provider.
      response.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !release && sink.write("x", 1);
      });
    });
    // Past the bridge's 4 MiB of buffered body, in a pattern that shows any
    // piece lost, doubled or out of order.
    server.Get("/large", [](const httplib::Request&, httplib::Response& response) {
      // httplib asks for the body in ranges; each call writes at most 100003 bytes of the pattern
      // starting at the requested offset.
      response.set_content_provider(kLargeBody, "application/octet-stream",
                                    [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      std::string piece(std::min<std::size_t>(length, 100'003), '\0');
                                      for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = pattern(offset + i);
                                      return sink.write(piece.data(), piece.size());
                                    });
    });
    // Binds an ephemeral loopback port, serves on a thread, and spins until the server runs, so
    // tests never race the listen.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    // Must precede stop(), or an /endless handler would keep its connection busy.
    release = true;
    server.stop();
    thread.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// Reads until the bridge reports done; an error is returned as text behind "failed: ", so a
// comparison shows why, and pieces counts the non-final chunks.
std::string read_all(HttpBridge& bridge, std::uint64_t id, int* pieces = nullptr) {
  std::string body;
  for (;;) {
    auto chunk = bridge.read(id);
    if (!chunk) return "failed: " + chunk.error();
    if (chunk->done) return body;
    body += chunk->bytes;
    if (pieces != nullptr) ++*pieces;
  }
}

TEST_F(FakeService, StreamsTheBodyInPieces) {
  // url("") is the bare origin of the fake, the only loopback origin admitted.
  HttpBridge http(HttpAllowList::standard(true, url("")));
  const auto id = http.fetch({"GET", url("/stream"), {}, ""}).value();
  const auto head = http.response(id).value();
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.url, url("/stream"));
  // The expected header name is lower case although the server sent "X-Fake".
  EXPECT_NE(std::find(head.headers.begin(), head.headers.end(), std::pair<std::string, std::string>{"x-fake", "yes"}),
            head.headers.end());
  int pieces = 0;
  EXPECT_EQ(read_all(http, id, &pieces), "abcabcabc");
  // More than one piece shows the body is handed over as it arrives, not only at the end.
  EXPECT_GT(pieces, 1);
  // The finished transfer is forgotten.
  EXPECT_FALSE(http.read(id));
}

TEST_F(FakeService, SendsMethodHeadersAndBody) {
  HttpBridge http(HttpAllowList::standard(true, url("")));
  // The three-byte constructor keeps the embedded NUL, which a plain string literal would cut off.
  const auto id = http.fetch({"POST", url("/echo"), {{"X-Key", "v1"}}, std::string("a\0b", 3)}).value();
  EXPECT_EQ(http.response(id).value().status, 201);
  EXPECT_EQ(read_all(http, id), "ok");
  EXPECT_EQ(seen_body, std::string("a\0b", 3));
  EXPECT_EQ(seen_header, "v1");
  // Header injection and odd methods never reach the wire.
  EXPECT_FALSE(http.fetch({"POST", url("/echo"), {{"X-Key", "v\r\nX-Other: 1"}}, ""}));
  // A method holding spaces and a request line is refused before any connection.
  EXPECT_FALSE(http.fetch({"GET /x HTTP/1.1", url("/echo"), {}, ""}));
}

TEST_F(FakeService, RedirectsAreAnsweredNotFollowed) {
  HttpBridge http(HttpAllowList::standard(true, url("")));
  const auto id = http.fetch({"GET", url("/redirect"), {}, ""}).value();
  const auto head = http.response(id).value();
  EXPECT_EQ(head.status, 302);
  EXPECT_NE(std::find(head.headers.begin(), head.headers.end(),
                      std::pair<std::string, std::string>{"location", "/target"}),
            head.headers.end());
  // The redirect body is drained so the transfer finishes before the counter is checked.
  read_all(http, id);
  EXPECT_EQ(followed, 0);
}

TEST_F(FakeService, CancelEndsAnEndlessBody) {
  HttpBridge http(HttpAllowList::standard(true, url("")));
  const auto id = http.fetch({"GET", url("/endless"), {}, ""}).value();
  ASSERT_TRUE(http.response(id));
  // The first read proves the endless body is flowing before the reader thread starts.
  ASSERT_TRUE(http.read(id));
  std::thread reader([&] {
    // A read waiting for more data is woken by the cancel.
    for (;;) {
      // The loop ends only when a read fails, which the cancel must cause.
      if (!http.read(id)) return;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  http.cancel(id);
  reader.join();
  // After cancel the id is gone, so even a later read gets the unknown-request error.
  EXPECT_EQ(http.read(id).error(), "unknown HTTP request " + std::to_string(id));
  http.cancel(id);  // twice is harmless
}

// A reader that falls behind holds the transfer at the buffer's bound; each
// read then takes the whole buffer, and nothing is lost at the hand-over.
TEST_F(FakeService, ALargeBodyReadSlowlyArrivesWholeAndInOrder) {
  HttpBridge http(HttpAllowList::standard(true, url("")));
  const auto id = http.fetch({"GET", url("/large"), {}, ""}).value();
  ASSERT_EQ(http.response(id).value().status, 200);
  std::string body;
  std::size_t largest = 0;
  for (;;) {
    // The pause lets the bridge fill its buffer between reads, so each read takes a large batch.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    auto chunk = http.read(id);
    ASSERT_TRUE(chunk) << chunk.error();
    if (chunk->done) break;
    largest = std::max(largest, chunk->bytes.size());
    body += chunk->bytes;
  }
  ASSERT_EQ(body.size(), kLargeBody);
  std::size_t first_wrong = body.size();
  // Stops at the first byte that differs from the pattern; first_wrong stays equal to the size
  // when all match.
  for (std::size_t i = 0; i < body.size() && first_wrong == body.size(); ++i) {
    if (body[i] != pattern(i)) first_wrong = i;
  }
  EXPECT_EQ(first_wrong, body.size());
  // The bound plus at most one piece that arrived while it was reached.
  EXPECT_LE(largest, 4u * 1024 * 1024 + 512 * 1024);
  // A largest read above 1 MiB shows the reads really did take accumulated batches.
  EXPECT_GT(largest, 1u * 1024 * 1024);
}

// A transfer that nobody reads or waits on is forgotten once the idle bound
// has passed on the bridge's clock, finished or not, and its place among the
// open transfers is free again; one that is read along, or has a read
// waiting, stays.
TEST_F(FakeService, TransfersNobodyReadsAreForgottenAfterTheIdleBound) {
  // The kernel queues the connection, but no answer ever comes, so a read on it waits
  // indefinitely.
  CountingListener silent;  // takes the connection, never answers
  const std::string silent_origin = "http://127.0.0.1:" + std::to_string(silent.port());
  // The reaper also sweeps by itself, every quarter of the bound.
  constexpr auto bound = std::chrono::milliseconds(400);
  // A read shows that it waits by reading the clock as it begins to.
  static thread_local bool on_waiting_thread = false;
  std::atomic<bool> waiting_began{false};
  // The bridge's clock starts at an arbitrary fixed point and moves only through pass().
  std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::time_point(std::chrono::hours(1))};
  const auto pass = [&](std::chrono::steady_clock::duration time) { now.store(now.load() + time); };
  // The clock lambda marks waiting_began only when called from the waiting thread, which sets
  // on_waiting_thread; being thread_local, the flag stays false on every other thread.
  HttpBridge http(HttpAllowList::standard(true, url("") + " " + silent_origin), {}, bound, [&] {
    if (on_waiting_thread) waiting_began = true;
    return now.load();
  });
  // finished has its body complete but unread, unread has had its head taken, and unasked has been
  // asked nothing; all three should be forgotten.
  const auto finished = http.fetch({"GET", url("/stream"), {}, ""}).value();
  ASSERT_TRUE(http.response(finished));
  const auto unread = http.fetch({"GET", url("/endless"), {}, ""}).value();
  ASSERT_TRUE(http.response(unread));
  const auto unasked = http.fetch({"GET", url("/endless"), {}, ""}).value();
  const auto read_along = http.fetch({"GET", url("/endless"), {}, ""}).value();
  const auto waited_on = http.fetch({"GET", silent_origin + "/", {}, ""}).value();
  // The async read on waited_on blocks, which must keep that transfer alive through the idle
  // sweeps.
  auto waiting = std::async(std::launch::async, [&] {
    on_waiting_thread = true;
    return http.read(waited_on);
  });
  while (!waiting_began) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // Two bounds long in steps of half a bound, the one read along in each.
  for (int step = 0; step < 4; ++step) {
    // Reading read_along on each step keeps it recent; four half-bound steps move the clock two
    // bounds (800 ms), past the bound for the others.
    ASSERT_TRUE(http.read(read_along));
    pass(bound / 2);
    http.forget_idle_transfers();
  }
  for (const auto id : {finished, unread, unasked}) {
    const auto read = http.read(id);
    // A forgotten transfer answers with the unknown-request error; "read" would show one that was
    // still there.
    EXPECT_EQ(read ? "read" : read.error(), "unknown HTTP request " + std::to_string(id));
  }
  EXPECT_TRUE(http.read(read_along));
  // The waiting read is still blocked, so its transfer was not forgotten.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  http.cancel(waited_on);
  // Cancelling wakes the blocked read with the cancellation error.
  EXPECT_EQ(waiting.get().error(), "HTTP request cancelled");
  http.cancel(read_along);

  // Every place taken by bodies nobody reads: they give their places back.
  for (int open = 0;; ++open) {
    const auto id = http.fetch({"GET", url("/endless"), {}, ""});
    if (!id) {
      ASSERT_EQ(id.error(), "too many HTTP requests are open");
      ASSERT_EQ(open, 64);
      break;
    }
  }
  // Once they have idled a bound, the reaper frees their places by itself.
  pass(bound);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  Result<std::uint64_t> again = http.fetch({"GET", url("/endless"), {}, ""});
  while (!again && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    again = http.fetch({"GET", url("/endless"), {}, ""});
  }
  // A fetch succeeding again means places were freed without any call to forget_idle_transfers.
  EXPECT_TRUE(again) << again.error();
}

TEST(HttpBridge, CancelWhileWaitingForTheResponse) {
  CountingListener silent;  // takes the connection, never answers
  const std::string origin = "http://127.0.0.1:" + std::to_string(silent.port());
  // The listener's origin is admitted in validation mode, so the fetch connects and then waits for
  // a head.
  HttpBridge http(HttpAllowList::standard(true, origin));
  const auto id = http.fetch({"GET", origin + "/", {}, ""});
  ASSERT_TRUE(id);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    http.cancel(*id);
  });
  // response() blocks on the silent peer until the cancel 200 ms later, and must then fail instead
  // of hanging.
  EXPECT_FALSE(http.response(*id));
  canceller.join();
}

}  // namespace

namespace {

TEST(HttpRouting, TakesLoopbackEntriesOnlyInValidationMode) {
  // Entries split on commas, tabs and spaces; the ones dropped have a non-loopback target, a named
  // target, port 0, a non-numeric port, a missing port or an extra field.
  const std::string value =
      "ai.quorvellin.app:443:127.0.0.1:4100, open.bigmodel.cn:443:127.0.0.1:4101\t::127.0.0.1:4102 "
      "github.com:443:10.0.0.1:4103 github.com:443:localhost:4104 a:443:127.0.0.1:0 a:x:127.0.0.1:4105 "
      "a:443:127.0.0.1 a:443:127.0.0.1:4106:9";
  const auto routing = HttpRouting::validation(true, value, "/tmp/ca.pem");
  // The entry with empty host and port fields is kept as written.
  EXPECT_EQ(routing.connect_to, (std::vector<std::string>{"ai.quorvellin.app:443:127.0.0.1:4100",
                                                          "open.bigmodel.cn:443:127.0.0.1:4101", "::127.0.0.1:4102"}));
  EXPECT_EQ(routing.ca_file, "/tmp/ca.pem");
  // Outside validation mode both the entries and the CA file are dropped.
  const auto normal = HttpRouting::validation(false, value, "/tmp/ca.pem");
  EXPECT_TRUE(normal.connect_to.empty());
  EXPECT_TRUE(normal.ca_file.empty());
}

}  // namespace

// The address is judged as written; only the connection goes to the fake.
TEST_F(FakeService, ConnectionsFollowTheRouting) {
  // Nothing serves on this port; the address written into the URL names it only so the allow-list
  // judges it.
  CountingListener elsewhere;
  const std::string written = "http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/stream";
  // Maps the written host and port to the fake's port on the same address.
  const std::string entry = "127.0.0.1:" + std::to_string(elsewhere.port()) + ":127.0.0.1:" + std::to_string(port);
  HttpBridge http(HttpAllowList::standard(true, "http://127.0.0.1:" + std::to_string(elsewhere.port())),
                  HttpRouting::validation(true, entry, ""));
  const auto id = http.fetch({"GET", written, {}, ""}).value();
  EXPECT_EQ(http.response(id).value().status, 200);
  EXPECT_EQ(read_all(http, id), "abcabcabc");
  // The fake answered, and the written port never saw a connection.
  EXPECT_EQ(elsewhere.accepted(), 0);
}

namespace {

// An HTTP proxy on 127.0.0.1 that answers every CONNECT with a tunnel to one
// port, whatever host the client names.
class TunnellingProxy {
 public:
  // Binds an ephemeral loopback port and serves on its own thread, one client at a time.
  explicit TunnellingProxy(int target) : target_(target) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 4);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down the listening socket makes the blocked accept() fail, ending serve() so the join
  // can return.
  ~TunnellingProxy() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }

 private:
  // Builds a loopback IPv4 address; port 0 lets the kernel choose.
  static sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }
  void serve() {
    // Each accepted client is closed by the loop step after its tunnel ends; a failed accept ends
    // the serving thread.
    for (int client; (client = accept(listener_, nullptr, nullptr)) >= 0; close(client)) {
      std::string head;
      char c = 0;
      while (!head.ends_with("\r\n\r\n") && recv(client, &c, 1, 0) == 1) head += c;
      const int upstream = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address = loopback(target_);
      // Anything but CONNECT, or a failed connect to the target, drops the client without a reply.
      if (!head.starts_with("CONNECT ") ||
          connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(upstream);
        continue;
      }
      const std::string_view established = "HTTP/1.1 200 Connection established\r\n\r\n";
      send(client, established.data(), established.size(), MSG_NOSIGNAL);
      pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      char buffer[16384];
      // Relays both ways until 5 s pass with no traffic, either side closes, or a send falls
      // short; the client side is served first when it is readable or hung up.
      while (poll(fds, 2, 5000) > 0) {
        const int from = (fds[0].revents & (POLLIN | POLLHUP)) != 0 ? 0 : 1;
        const ssize_t n = recv(fds[from].fd, buffer, sizeof buffer, 0);
        if (n <= 0 || send(fds[1 - from].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
      }
      close(upstream);
    }
  }

  int target_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Behind a proxy the page gets the service's answer, not the proxy's reply
// to the tunnel request.
TEST(HttpBridge, AnswersThroughAProxyAreTheServicesOwn) {
  // The fake service and its CA file come from the test fixtures; the client names the service's
  // real host, and only the proxy tunnel reaches the fake.
  quorvellin::testing::FakeUpdateServer service;
  service.put("/moved.redirect", "https://ai.quorvellin.app/elsewhere");
  TunnellingProxy proxy(service.port());
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  ::setenv("https_proxy", proxy_url.c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  // The tests after this one run without the proxy, however this one ends.
  const struct ProxyReset {
    // Runs on every exit from the test, including a failed ASSERT.
    ~ProxyReset() { ::unsetenv("https_proxy"); }
  } reset;
  // No loopback origins, so only the standard https host is admitted; the routing supplies the
  // fake's CA so its TLS certificate is accepted.
  HttpBridge http(HttpAllowList::standard(true, ""), HttpRouting::validation(true, "", service.ca_file()));
  struct Case {
    std::string path;
    long status;
    std::pair<std::string, std::string> header;
  };
  for (const auto& [path, status, header] : std::vector<Case>{
           {"/missing", 404, {"content-length", "9"}},
           {"/moved", 302, {"location", "https://ai.quorvellin.app/elsewhere"}}}) {
    // Both the 404 and the 302 must come from the service through the tunnel, not be the proxy's
    // 200 reply to CONNECT.
    const auto id = http.fetch({"GET", "https://ai.quorvellin.app" + path, {}, ""});
    ASSERT_TRUE(id) << id.error();
    const auto head = http.response(*id);
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(head->status, status) << path;
    EXPECT_NE(std::find(head->headers.begin(), head->headers.end(), header), head->headers.end()) << path;
    read_all(http, *id);
  }
  // The service's request log shows /missing arrived through the tunnel.
  EXPECT_NE(service.requests().find("\"/missing\""), std::string::npos);
}

}  // namespace
