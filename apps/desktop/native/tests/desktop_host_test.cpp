// The desktop host facilities through the headless host's /__host/ routes
// (the window's bridge runs the same handlers), and drop handling.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include <fontconfig/fontconfig.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "core/base64.hpp"
#include "core/record.hpp"
#include "db/database.hpp"
#include "desktop/renderer.hpp"
#include "desktop/web_view.hpp"
#include "support/child_process.hpp"
#include "support/desktop_session.hpp"

namespace fs = std::filesystem;
using namespace quorvellin;
using namespace quorvellin::testing;

namespace {

class HostFacilities : public ::testing::Test {
 protected:
  TempDir root;
  fs::path home = root.path() / "home";
  fs::path temp = root.path() / "tmp";
  std::unique_ptr<Child> host;
  int port = 0;
  std::string token;

  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(temp);
  }
  void start(std::map<std::string, std::optional<std::string>> vars) {
    vars["TMPDIR"] = temp.string();
    host = std::make_unique<Child>(std::vector<std::string>{binary("quorvellin"), "--headless"}, ChildEnv{home, vars});
    std::smatch match;
    const std::string line = host->first_line();
    ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))")))
        << line << host->read_stderr();
    port = std::stoi(match[1]);
    token = match[2];
  }
  std::string call(const std::string& name, const std::string& body) {
    httplib::Client client("127.0.0.1", port);
    const auto res = client.Post("/__host/" + name, {{"Authorization", "Bearer " + token}}, body, "application/json");
    return res ? res->body : "no answer";
  }
  fs::path profile() {
    const fs::path dir = temp / "QuorvellinProfile-host";
    fs::create_directories(dir);
    return dir;
  }
};

TEST_F(HostFacilities, HttpBridgeRoundTripAndArgumentChecks) {
  httplib::Server fake;
  fake.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content("got " + request.body + " " + request.get_header_value("X-Key"), "text/plain");
  });
  const int fake_port = fake.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { fake.listen_after_bind(); });
  const std::string origin = "http://127.0.0.1:" + std::to_string(fake_port);
  start({{"QUORVELLIN_VALIDATION_APP_DATA_DIR", profile().string()}, {"QUORVELLIN_VALIDATION_HTTP_ALLOW", origin}});

  // "aGk=" is "hi".
  const auto started =
      json::parse(call("http.fetch", R"({"url":")" + origin + R"(/echo","method":"POST","headers":[["X-Key","k"]],"body":"aGk="})"))
          .value();
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string id = started["ok"]["id"].dump();
  const auto head = json::parse(call("http.response", R"({"id":)" + id + "}")).value()["ok"];
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(head["url"], origin + "/echo");
  EXPECT_EQ(call("http.read", R"({"id":)" + id + "}"), R"({"ok":{"chunk":"Z290IGhpIGs=","done":false}})");
  EXPECT_EQ(call("http.read", R"({"id":)" + id + "}"), R"({"ok":{"chunk":"","done":true}})");
  EXPECT_EQ(call("http.cancel", R"({"id":)" + id + "}"), R"({"ok":null})");

  const std::vector<std::pair<std::string, std::string>> failures = {
      {"{}", "invalid args `url` for host facility `http.fetch`: missing"},
      {R"({"url":1})", "invalid args `url` for host facility `http.fetch`: expected a string"},
      {R"({"url":")" + origin + R"(/","body":"aGk"})",
       "invalid args `body` for host facility `http.fetch`: expected base64 text"},
      {R"({"url":")" + origin + R"(/","headers":{"a":"b"}})",
       "invalid args `headers` for host facility `http.fetch`: expected a list of [name, value] pairs"},
      {R"({"url":"https://example.com/"})", "URL not allowed by the HTTP bridge: https://example.com/"},
  };
  for (const auto& [body, text] : failures) {
    EXPECT_EQ(json::parse(call("http.fetch", body)).value()["error"], text) << body;
  }
  EXPECT_EQ(json::parse(call("http.read", R"({"id":"1"})")).value()["error"],
            "invalid args `id` for host facility `http.read`: expected a request id");

  // The raw read: the piece itself, empty at the end, failures as JSON, the token required.
  const auto raw = [&](const std::string& body, const std::string& bearer) {
    httplib::Client client("127.0.0.1", port);
    return client.Post("/__http/read", {{"Authorization", "Bearer " + bearer}}, body, "application/json");
  };
  const std::string second =
      json::parse(call("http.fetch", R"({"url":")" + origin + R"(/echo","method":"POST","body":"aGk="})")).value()["ok"]["id"].dump();
  ASSERT_EQ(json::parse(call("http.response", R"({"id":)" + second + "}")).value()["ok"]["status"], 200);
  const auto piece = raw(R"({"id":)" + second + "}", token);
  ASSERT_TRUE(piece);
  EXPECT_EQ(piece->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(piece->body, "got hi ");
  const auto end = raw(R"({"id":)" + second + "}", token);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(end->body, "");
  EXPECT_EQ(raw(R"({"id":)" + second + "}", token)->body, R"({"error":"unknown HTTP request )" + second + R"("})");
  EXPECT_EQ(raw(R"({"id":"1"})", token)->body,
            R"({"error":"invalid args `id` for host facility `http.read`: expected a request id"})");
  EXPECT_EQ(raw(R"({"id":1})", std::string(64, '0'))->status, 401);
  fake.stop();
  serving.join();
}

TEST_F(HostFacilities, TheRestOfABodyStreamsInOneAnswer) {
  const std::string large(3 * 1024 * 1024 + 5, 'm');
  httplib::Server fake;
  fake.Get("/large", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(large, "application/octet-stream");
  });
  // Part of a body, then the connection breaks.
  fake.Get("/broken", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Length", "100000");
    response.set_content_provider(100000, "text/plain", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;
      return sink.write("part", 4);
    });
  });
  // Part of a body, then nothing until the test ends.
  std::atomic<bool> released{false};
  fake.Get("/held", [&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/plain", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("part", 4);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return !released.load();
    });
  });
  fake.Get("/empty", [](const httplib::Request&, httplib::Response& response) { response.set_content("", "text/plain"); });
  const int fake_port = fake.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { fake.listen_after_bind(); });
  const std::string origin = "http://127.0.0.1:" + std::to_string(fake_port);
  start({{"QUORVELLIN_VALIDATION_APP_DATA_DIR", profile().string()}, {"QUORVELLIN_VALIDATION_HTTP_ALLOW", origin}});
  const auto fetched = [&](const std::string& path) {
    const std::string id = json::parse(call("http.fetch", R"({"url":")" + origin + path + R"("})")).value()["ok"]["id"].dump();
    EXPECT_EQ(json::parse(call("http.response", R"({"id":)" + id + "}")).value()["ok"]["status"], 200);
    return id;
  };
  const auto post = [&](const std::string& route, const std::string& id) {
    httplib::Client client("127.0.0.1", port);
    return client.Post(route, {{"Authorization", "Bearer " + token}}, R"({"id":)" + id + "}", "application/json");
  };

  const auto unknown = [](const std::string& id) { return R"({"error":"unknown HTTP request )" + id + R"("})"; };
  // After the streamed answer the next read tells how the body ended: empty at its end.
  for (const auto& [path, body] : {std::pair{"/large", large}, std::pair{"/empty", std::string()}}) {
    const std::string id = fetched(path);
    const auto whole = post("/__http/body", id);
    EXPECT_TRUE(whole) << path;
    if (whole) {
      EXPECT_EQ(whole->get_header_value("Content-Type"), "application/octet-stream");
      EXPECT_EQ(whole->body, body);
    }
    const auto end = post("/__http/read", id);
    EXPECT_EQ(end->get_header_value("Content-Type"), "application/octet-stream") << path;
    EXPECT_EQ(end->body, "") << path;
    // The body has ended and its transfer is gone: answered in JSON, as on every route.
    EXPECT_EQ(post("/__http/body", id)->body, unknown(id));
    EXPECT_EQ(post("/__http/read", id)->body, unknown(id));
  }

  // A failed body and a cancelled one end the streamed answer whole (a broken
  // answer is a transport error in the page), and the read after it answers why.
  const std::string broken = fetched("/broken");
  const auto cut = post("/__http/body", broken);
  EXPECT_TRUE(cut) << httplib::to_string(cut.error());
  if (cut) {
    EXPECT_EQ(cut->body, "part");
  }
  const auto why = json::parse(post("/__http/read", broken)->body).value();
  EXPECT_TRUE(why["error"].get<std::string>().starts_with("HTTP request failed: ")) << why.dump();
  EXPECT_EQ(post("/__http/read", broken)->body, unknown(broken));

  const std::string held = fetched("/held");
  std::promise<void> first_piece;
  std::string streamed;
  auto streaming = std::async(std::launch::async, [&] {
    httplib::Client client("127.0.0.1", port);
    httplib::Request request;
    request.method = "POST";
    request.path = "/__http/body";
    request.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    request.body = R"({"id":)" + held + "}";
    request.content_receiver = [&](const char* data, std::size_t size, std::uint64_t, std::uint64_t) {
      if (streamed.empty()) first_piece.set_value();
      streamed.append(data, size);
      return true;
    };
    return client.send(request);
  });
  EXPECT_EQ(first_piece.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(call("http.cancel", R"({"id":)" + held + "}"), R"({"ok":null})");
  const auto stopped = streaming.get();
  EXPECT_TRUE(stopped) << httplib::to_string(stopped.error());
  EXPECT_EQ(streamed, "part");
  // The read after it says the body did not end whole. In which words depends
  // on where the stream was: one waiting for the next piece hears of the
  // cancel, while a cancel that comes between two pieces leaves nothing to read.
  const auto after_cancel = post("/__http/read", held)->body;
  EXPECT_TRUE(after_cancel == R"({"error":"HTTP request cancelled"})" || after_cancel == unknown(held)) << after_cancel;
  released = true;
  fake.stop();
  serving.join();
}

// The host keeps the last 64 ends of streamed bodies: a body that started
// before them but ended after them keeps its end, and the end stored first
// is the one forgotten.
TEST_F(HostFacilities, ABodyEndingLastKeepsItsEndPastTheBound) {
  httplib::Server fake;
  fake.Get("/small", [](const httplib::Request&, httplib::Response& response) { response.set_content("s", "text/plain"); });
  const int fake_port = fake.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { fake.listen_after_bind(); });
  const std::string origin = "http://127.0.0.1:" + std::to_string(fake_port);
  start({{"QUORVELLIN_VALIDATION_APP_DATA_DIR", profile().string()}, {"QUORVELLIN_VALIDATION_HTTP_ALLOW", origin}});
  const auto fetched = [&] {
    const std::string id = json::parse(call("http.fetch", R"({"url":")" + origin + R"(/small"})")).value()["ok"]["id"].dump();
    EXPECT_EQ(json::parse(call("http.response", R"({"id":)" + id + "}")).value()["ok"]["status"], 200);
    return id;
  };
  const auto post = [&](const std::string& route, const std::string& id) {
    httplib::Client client("127.0.0.1", port);
    const auto res = client.Post(route, {{"Authorization", "Bearer " + token}}, R"({"id":)" + id + "}", "application/json");
    return res ? res->body : "no answer";
  };

  const std::string slow = fetched();
  std::vector<std::string> newer;
  for (int i = 0; i < 64; ++i) {
    newer.push_back(fetched());
    EXPECT_EQ(post("/__http/body", newer.back()), "s");
  }
  EXPECT_EQ(post("/__http/body", slow), "s");
  EXPECT_EQ(post("/__http/read", slow), "") << "the end just stored";
  EXPECT_EQ(post("/__http/read", newer.front()), R"({"error":"unknown HTTP request )" + newer.front() + R"("})");
  EXPECT_EQ(post("/__http/read", newer[1]), "");
  EXPECT_EQ(post("/__http/read", newer.back()), "");
  fake.stop();
  serving.join();
}

// A client on a connection of its own that sends one request and may leave
// before the answer has come whole, as a reloaded page does.
class RawClient {
 public:
  RawClient(int port, const std::string& token, const std::string& path, const std::string& body) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
  }
  ~RawClient() { leave(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // What has come of the answer, waiting up to `wait` for its first bytes.
  const std::string& received(std::chrono::milliseconds wait) {
    if (take(wait)) {
      while (take(std::chrono::milliseconds(0))) {
      }
    }
    return received_;
  }
  // Whether the answer's body has begun within `wait`.
  bool body_begun(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto head = received_.find("\r\n\r\n");
      if (head != std::string::npos && received_.size() > head + 4) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !take(left)) return false;
    }
  }
  void leave() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  // Appends what comes within `wait`; false when nothing did.
  bool take(std::chrono::milliseconds wait) {
    pollfd fd{fd_, POLLIN, 0};
    if (fd_ < 0 || ::poll(&fd, 1, static_cast<int>(wait.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    received_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string received_;
};

// A socket listening on a free loopback port; `origin` gets its address.
int listen_on_loopback(std::string& origin) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd, 256);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  origin = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  return fd;
}

// Takes connections and never answers (nor accepts them).
class SilentService {
 public:
  SilentService() { fd_ = listen_on_loopback(origin_); }
  ~SilentService() { ::close(fd_); }
  const std::string& origin() const { return origin_; }

 private:
  int fd_ = -1;
  std::string origin_;
};

// Clients that leave a streamed body after its first bytes take their
// transfers with them, whether the service goes on sending or has fallen
// silent: the bridge's 64 open transfers are free again.
TEST_F(HostFacilities, ClientsThatLeaveAStreamedBodyCancelItsTransfer) {
  std::atomic<bool> released{false};
  // Trickling bodies being sent; a silent one notices no closed connection.
  std::atomic<int> sending{0};
  httplib::Server fake;
  fake.new_task_queue = [] { return new httplib::ThreadPool(80); };
  const auto body = [&](bool trickles) {
    return [&, trickles](const httplib::Request&, httplib::Response& response) {
      if (trickles) ++sending;
      response.set_chunked_content_provider(
          "text/plain",
          [&, trickles](std::size_t offset, httplib::DataSink& sink) {
            if (offset == 0) return sink.write("part", 4);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return !released && (!trickles || sink.write("t", 1));
          },
          [&, trickles](bool) {
            if (trickles) --sending;
          });
    };
  };
  fake.Get("/trickle", body(true));
  fake.Get("/held", body(false));
  const int fake_port = fake.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { fake.listen_after_bind(); });
  // Stops the fake however the test ends.
  const struct Stop {
    std::atomic<bool>& released;
    httplib::Server& fake;
    std::thread& serving;
    ~Stop() {
      released = true;
      fake.stop();
      serving.join();
    }
  } stop{released, fake, serving};
  const std::string origin = "http://127.0.0.1:" + std::to_string(fake_port);
  start({{"QUORVELLIN_VALIDATION_APP_DATA_DIR", profile().string()}, {"QUORVELLIN_VALIDATION_HTTP_ALLOW", origin}});
  const auto fetch = [&](const std::string& path) {
    return json::parse(call("http.fetch", R"({"url":")" + origin + path + R"("})")).value();
  };

  for (int i = 0; i < 64; ++i) {
    const bool trickles = i % 4 != 0;
    const auto started = fetch(trickles ? "/trickle" : "/held");
    ASSERT_TRUE(started.contains("ok")) << i << ": " << started.dump();
    const std::string id = started["ok"]["id"].dump();
    const auto head = json::parse(call("http.response", R"({"id":)" + id + "}")).value();
    ASSERT_EQ(head["ok"]["status"], 200) << i << ": " << head.dump();
    {
      RawClient client(port, token, "/__http/body", R"({"id":)" + id + "}");
      ASSERT_TRUE(client.body_begun(std::chrono::seconds(10))) << i << ": " << client.received(std::chrono::milliseconds(0));
    }
    // The cancelled transfer closes its connection.
    if (trickles) {
      ASSERT_TRUE(eventually([&] { return sending == 0; }, std::chrono::seconds(10))) << i;
    }
  }
  // Every transfer is free again, those left waiting on a silent service too.
  const auto all_free = [&] {
    std::vector<std::string> opened;
    for (json::Value started; opened.size() < 64 && (started = fetch("/trickle")).contains("ok");) {
      opened.push_back(started["ok"]["id"].dump());
    }
    for (const auto& id : opened) call("http.cancel", R"({"id":)" + id + "}");
    return opened.size() == 64;
  };
  EXPECT_TRUE(eventually(all_free, std::chrono::seconds(10)));
}

// Takes connections and reads their requests; answers a request for "/head"
// with a response's head only, others with nothing; then holds each
// connection open, sending no more. Counts the connections its client has
// not closed.
class HoldingService {
 public:
  HoldingService() {
    fd_ = listen_on_loopback(origin_);
    serving_ = std::thread([this] { serve(); });
  }
  ~HoldingService() {
    stopping_ = true;
    serving_.join();
    ::close(fd_);
  }
  HoldingService(const HoldingService&) = delete;
  HoldingService& operator=(const HoldingService&) = delete;

  const std::string& origin() const { return origin_; }
  int accepted() const { return accepted_; }
  int open() const { return open_; }

 private:
  struct Connection {
    int fd;
    std::string request;
  };

  void serve() {
    std::vector<Connection> connections;
    while (!stopping_) {
      std::vector<pollfd> polled{{fd_, POLLIN, 0}};
      for (const auto& connection : connections) polled.push_back({connection.fd, POLLIN, 0});
      if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
      for (std::size_t i = 1; i < polled.size(); ++i) {
        if (polled[i].revents == 0) continue;
        auto& connection = connections[i - 1];
        char buffer[4096];
        const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          ::close(connection.fd);
          connection.fd = -1;
          --open_;
          continue;
        }
        const bool had_head = connection.request.find("\r\n\r\n") != std::string::npos;
        connection.request.append(buffer, static_cast<std::size_t>(n));
        if (!had_head && connection.request.find("\r\n\r\n") != std::string::npos &&
            connection.request.starts_with("GET /head ")) {
          const std::string_view head =
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n";
          ::send(connection.fd, head.data(), head.size(), MSG_NOSIGNAL);
        }
      }
      std::erase_if(connections, [](const Connection& connection) { return connection.fd < 0; });
      if ((polled[0].revents & POLLIN) != 0) {
        if (const int fd = ::accept(fd_, nullptr, nullptr); fd >= 0) {
          connections.push_back({fd, {}});
          ++accepted_;
          ++open_;
        }
      }
    }
    for (const auto& connection : connections) ::close(connection.fd);
  }

  int fd_ = -1;
  std::string origin_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> open_{0};
  std::thread serving_;
};

// What a process holds: its open descriptors and its threads.
struct Footprint {
  std::size_t descriptors = 0;
  std::size_t threads = 0;
};

Footprint footprint(pid_t pid) {
  const auto entries = [](const fs::path& dir) {
    std::size_t count = 0;
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) ++count;
    return count;
  };
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  return {entries(proc / "fd"), entries(proc / "task")};
}

// A read whose client leaves while it waits (a reload while a model call
// waits for its first byte) takes its transfer with it, on every route: the
// service sees its connection closed and the host is back at rest, long
// before the bridge would forget the transfer as idle (after 60 s).
TEST_F(HostFacilities, ClientsThatLeaveAWaitingReadCancelItsTransfer) {
  HoldingService service;
  start({{"QUORVELLIN_VALIDATION_APP_DATA_DIR", profile().string()}, {"QUORVELLIN_VALIDATION_HTTP_ALLOW", service.origin()}});
  const auto fetch = [&](const std::string& path) {
    const auto started = json::parse(call("http.fetch", R"({"url":")" + service.origin() + path + R"("})")).value();
    EXPECT_TRUE(started.contains("ok")) << started.dump();
    const std::string id = started["ok"]["id"].dump();
    if (path == "/head") {
      EXPECT_EQ(json::parse(call("http.response", R"({"id":)" + id + "}")).value()["ok"]["status"], 200);
    }
    return id;
  };
  // At rest once a transfer has been through the host: what its first use
  // sets up stays.
  call("http.cancel", R"({"id":)" + fetch("/head") + "}");
  ASSERT_TRUE(eventually([&] { return service.open() == 0; }));
  const Footprint rest = footprint(host->pid());

  // Each read route, on a service that has sent what that read waits past.
  const std::pair<const char*, const char*> cases[] = {
      {"/__host/http.response", "/silent"}, {"/__host/http.read", "/head"}, {"/__http/read", "/head"},
      {"/__http/body", "/head"}};
  for (const auto& [route, path] : cases) {
    SCOPED_TRACE(route);
    constexpr int kClients = 8;
    const int before = service.accepted();
    {
      std::vector<std::unique_ptr<RawClient>> clients;
      for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<RawClient>(port, token, route, R"({"id":)" + fetch(path) + "}"));
      }
      ASSERT_TRUE(eventually([&] { return service.accepted() - before == kClients; }));
    }
    // A reader notices within a second that its client has gone; the bound
    // is generous for a loaded machine and well short of the idle 60 s.
    Footprint now;
    const bool freed = eventually([&] {
      now = footprint(host->pid());
      return service.open() == 0 && now.descriptors <= rest.descriptors && now.threads <= rest.threads;
    }, std::chrono::seconds(30));
    EXPECT_TRUE(freed) << service.open() << " connections open; " << now.descriptors << " descriptors (at rest "
                       << rest.descriptors << "), " << now.threads << " threads (at rest " << rest.threads << ")";
  }
}

// Body reads waiting on services that never answer hold no more than part
// of the host's request threads: a command is still answered at once. Reads
// past that share answer at once with the usual failure, and a read whose
// client left gives its place up.
TEST_F(HostFacilities, CommandsAreAnsweredWhileBodyReadsWait) {
  SilentService silent;
  start({{"QUORVELLIN_VALIDATION_APP_DATA_DIR", profile().string()}, {"QUORVELLIN_VALIDATION_HTTP_ALLOW", silent.origin()}});
  std::vector<std::string> ids;
  for (int i = 0; i < 64; ++i) {
    const auto started = json::parse(call("http.fetch", R"({"url":")" + silent.origin() + R"(/"})")).value();
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    ids.push_back(started["ok"]["id"].dump());
  }
  const std::vector<std::string> routes = {"/__http/read", "/__http/body", "/__host/http.read", "/__host/http.response"};
  std::vector<std::unique_ptr<RawClient>> readers;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    readers.push_back(std::make_unique<RawClient>(port, token, routes[i % routes.size()], R"({"id":)" + ids[i] + "}"));
  }
  // Time for every read to reach the host.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto status = std::async(std::launch::async, [&] {
    httplib::Client client("127.0.0.1", port);
    const auto res = client.Post("/__command/platform_status", {{"Authorization", "Bearer " + token}}, "{}", "application/json");
    return res ? res->body : std::string("no answer");
  });
  ASSERT_EQ(status.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "a command waited behind the reads";
  EXPECT_THAT(status.get(), ::testing::StartsWith(R"({"ok":{"arch":)"));
  const std::string refusal = R"({"error":"too many HTTP reads are waiting"})";
  int refused = 0;
  // A refused read never waited, so its transfer is still open when its
  // client leaves (those of the waiting reads go with their clients).
  std::string still_open;
  for (std::size_t i = 0; i < readers.size(); ++i) {
    const std::string& answer = readers[i]->received(std::chrono::milliseconds(0));
    if (answer.empty()) continue;
    EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 200 "));
    EXPECT_THAT(answer, ::testing::EndsWith(refusal));
    ++refused;
    still_open = ids[i];
  }
  ASSERT_GT(refused, 0);
  EXPECT_LT(refused, 64);

  // Once the waiting clients have left, a read waits again instead of being refused.
  readers.clear();
  EXPECT_TRUE(eventually([&] {
    RawClient reader(port, token, "/__http/read", R"({"id":)" + still_open + "}");
    return reader.received(std::chrono::milliseconds(500)).empty();
  }, std::chrono::seconds(10)));
}

// A PNG header of the given size; the save reads nothing past the IHDR size.
std::string png(std::uint32_t width, std::uint32_t height) {
  std::string bytes("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
  for (const std::uint32_t side : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((side >> shift) & 0xFF);
  }
  bytes.resize(64, '\x07');
  return bytes;
}

TEST_F(HostFacilities, AKeptReplySavesTheGeneratedImageOnce) {
  const std::string picture = png(1024, 768);
  const std::string reply = R"({"version":"1","image":{"mediaType":"image/png","dataBase64":")" + base64_encode(picture) +
                            R"(","width":1024,"height":768},"usage":{"imageCount":1}})";
  httplib::Server fake;
  fake.Get("/image", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(reply, "application/json");
  });
  fake.Get("/text", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"image":{"dataBase64":"aGk="}})", "application/json");
  });
  const int fake_port = fake.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { fake.listen_after_bind(); });
  const std::string origin = "http://127.0.0.1:" + std::to_string(fake_port);
  // A student in a workspace, as the page's saved state makes them.
  const fs::path data = profile();
  fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
  ASSERT_EQ(run_child({binary("quorvellin-cmd"), "platform_status"},
                      ChildEnv{home, {{"TMPDIR", temp.string()}, {"QUORVELLIN_VALIDATION_APP_DATA_DIR", data.string()}}})
                .exit_code,
            0);
  ASSERT_TRUE(db::open_database_pool(data).value()->execute_script(R"(
      INSERT INTO workspaces (id, name, current_student_id, created_at, updated_at, payload_json)
        VALUES ('workspace-1', '家', 'student-1', 't', 't', '{}');
      INSERT INTO students (id, workspace_id, display_name, grade, created_at, updated_at, payload_json)
        VALUES ('student-1', 'workspace-1', '小明', '高一', 't', 't', '{}');)"));
  start({{"QUORVELLIN_VALIDATION_APP_DATA_DIR", data.string()}, {"QUORVELLIN_VALIDATION_HTTP_ALLOW", origin}});
  const auto command = [&](const std::string& name, const json::Value& request) {
    httplib::Client client("127.0.0.1", port);
    const auto res = client.Post("/__command/" + name, {{"Authorization", "Bearer " + token}},
                                 json::dump(json::Value{{"request", request}}), "application/json");
    return res ? json::parse(res->body).value() : json::Value("no answer");
  };
  const fs::path root = home / "学习空间";
  ASSERT_TRUE(command("configure_workspace_location",
                      {{"rootPath", root.string()}, {"students", {{{"id", "student-1"}, {"displayName", "小明"}}}}})
                  .contains("ok"));
  // Fetched with `keep` and read to the end (raw reads, as the page does); `read_all` false stops after the head.
  const auto fetched = [&](const std::string& path, bool read_all = true) {
    const auto started = json::parse(call("http.fetch", R"({"keep":true,"url":")" + origin + path + R"("})")).value()["ok"];
    const std::string id = started["id"].dump();
    EXPECT_EQ(json::parse(call("http.response", R"({"id":)" + id + "}")).value()["ok"]["status"], 200);
    httplib::Client client("127.0.0.1", port);
    while (read_all) {
      const auto piece = client.Post("/__http/read", {{"Authorization", "Bearer " + token}}, R"({"id":)" + id + "}", "application/json");
      if (!piece || piece->body.empty()) break;
    }
    return started["kept"].get<std::string>();
  };
  const auto save = [&](const json::Value& picture_member) {
    json::Value request = {{"workspaceId", "workspace-1"}, {"studentId", "student-1"}, {"runId", "image-1"},
                           {"prompt", "一只猫"},                {"width", 1024},          {"height", 768}};
    request.update(picture_member);
    return command("save_generated_image", request);
  };

  const std::string handle = fetched("/image");
  EXPECT_THAT(handle, ::testing::MatchesRegex("[0-9a-f]{64}"));
  const auto saved = save({{"replyHandle", handle}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  EXPECT_EQ(read_file(saved["ok"]["absolutePath"].get<std::string>()), picture);
  EXPECT_EQ(save({{"replyHandle", handle}})["error"], "the kept reply is not available");
  EXPECT_EQ(save({{"replyHandle", fetched("/image", false)}})["error"], "the kept reply is not available");
  EXPECT_EQ(save({{"replyHandle", fetched("/text")}})["error"], "generated image is not a bounded PNG");
  const std::vector<std::pair<json::Value, std::string>> refusals = {
      {{{"replyHandle", "0"}, {"dataBase64", base64_encode(picture)}}, "generated image data is invalid"},
      {json::Value::object(), "invalid args `request` for command `save_generated_image`: missing field `dataBase64`"},
  };
  for (const auto& [member, text] : refusals) EXPECT_EQ(save(member)["error"], text) << member.dump();
  EXPECT_EQ(json::parse(call("http.fetch", R"({"keep":1,"url":")" + origin + R"(/image"})")).value()["error"],
            "invalid args `keep` for host facility `http.fetch`: expected true or false");
  fake.stop();
  serving.join();
}

// A kept body's transfer runs ahead of the reads; once the body gives way to
// newer kept ones, the transfer waits for its reader at the usual 4 MiB.
TEST_F(HostFacilities, ATransferWhoseBodyIsNoLongerKeptWaitsAtTheUsualBound) {
  const std::string large(12u * 1024 * 1024, 'k');
  std::atomic<bool> go{false};
  httplib::Server fake;
  fake.Get("/large", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(large.size(), "application/octet-stream",
                                  [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                    // Nothing arrives before the body has given way.
                                    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                    return sink.write(large.data() + offset, std::min<std::size_t>(length, 256 * 1024));
                                  });
  });
  fake.Get("/small", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("s", "text/plain");
  });
  const int fake_port = fake.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { fake.listen_after_bind(); });
  const std::string origin = "http://127.0.0.1:" + std::to_string(fake_port);
  start({{"QUORVELLIN_VALIDATION_APP_DATA_DIR", profile().string()}, {"QUORVELLIN_VALIDATION_HTTP_ALLOW", origin}});
  const auto kept_fetch = [&](const std::string& path) {
    const auto started = json::parse(call("http.fetch", R"({"keep":true,"url":")" + origin + path + R"("})")).value();
    EXPECT_TRUE(started["ok"].contains("kept")) << started.dump();
    return started["ok"]["id"].dump();
  };
  // Read to the end; answers the largest piece, or 0 when the body came out wrong.
  const auto largest_piece = [&](const std::string& id) {
    httplib::Client client("127.0.0.1", port);
    std::size_t largest = 0;
    std::size_t total = 0;
    for (;;) {
      const auto piece = client.Post("/__http/read", {{"Authorization", "Bearer " + token}}, R"({"id":)" + id + "}",
                                     "application/json");
      if (!piece || piece->get_header_value("Content-Type") != "application/octet-stream") return std::size_t{0};
      if (piece->body.empty()) break;
      largest = std::max(largest, piece->body.size());
      total += piece->body.size();
    }
    return total == large.size() ? largest : 0;
  };

  const std::string given_way = kept_fetch("/large");
  kept_fetch("/small");
  const std::string still_kept = kept_fetch("/large");
  go = true;
  // Time for the transfers to fill what they may hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::size_t piece = largest_piece(given_way);
  EXPECT_GT(piece, 0u);
  // The bound plus at most one piece that arrived while it was reached.
  EXPECT_LE(piece, 4u * 1024 * 1024 + 512 * 1024);
  EXPECT_GT(largest_piece(still_kept), 0u);
  fake.stop();
  serving.join();
}

TEST_F(HostFacilities, LoopbackOriginsAreIgnoredOutsideValidationMode) {
  start({{"QUORVELLIN_VALIDATION_HTTP_ALLOW", "http://127.0.0.1:4100"}});
  EXPECT_EQ(call("http.fetch", R"({"url":"http://127.0.0.1:4100/"})"),
            R"({"error":"URL not allowed by the HTTP bridge: http://127.0.0.1:4100/"})");
}

TEST_F(HostFacilities, NotificationAndOpenerDoublesRecordInValidationMode) {
  const fs::path notes = root.path() / "notifications.jsonl";
  const fs::path opened = root.path() / "opened.jsonl";
  start({{"QUORVELLIN_VALIDATION_APP_DATA_DIR", profile().string()},
         {"QUORVELLIN_TEST_NOTIFICATION_LOG", notes.string()},
         {"QUORVELLIN_TEST_PAGE_OPENER_LOG", opened.string()}});
  EXPECT_EQ(call("notification.permission", ""), R"({"ok":"granted"})");
  EXPECT_EQ(call("notification.show", R"({"title":"复习提醒","body":"今天 19:00"})"), R"({"ok":null})");
  EXPECT_EQ(call("notification.show", R"({"body":"x"})"),
            R"({"error":"invalid args `title` for host facility `notification.show`: missing"})");
  EXPECT_EQ(read_file(notes), "{\"body\":\"今天 19:00\",\"title\":\"复习提醒\"}\n");

  for (const std::string url : {"https://example.com/a", "HTTP://example.com", "mailto:a@example.com", "tel:+861234"}) {
    EXPECT_EQ(call("opener.open_url", R"({"url":")" + url + "\"}"), R"({"ok":null})") << url;
  }
  for (const std::string url : {"file:///etc/passwd", "javascript:alert(1)", "custom://x", "/etc/passwd", "https:",
                                "mailto:"}) {
    EXPECT_EQ(json::parse(call("opener.open_url", R"({"url":")" + url + "\"}")).value()["error"],
              "address not allowed for opening: " + url);
  }
  EXPECT_EQ(call("opener.reveal", R"({"path":")" + home.string() + "\"}"), R"({"ok":null})");
  EXPECT_EQ(json::parse(call("opener.reveal", R"({"path":"relative/x"})")).value()["error"],
            "no such file or folder: relative/x");
  EXPECT_EQ(read_file(opened),
            "{\"action\":\"open_url\",\"target\":\"https://example.com/a\"}\n"
            "{\"action\":\"open_url\",\"target\":\"HTTP://example.com\"}\n"
            "{\"action\":\"open_url\",\"target\":\"mailto:a@example.com\"}\n"
            "{\"action\":\"open_url\",\"target\":\"tel:+861234\"}\n"
            "{\"action\":\"reveal\",\"target\":\"" +
                home.string() + "\"}\n");
}

TEST(DropHandling, OnlyLocalFilesWithAbsolutePaths) {
  const auto paths = desktop::dropped_file_paths(
      "# a comment\r\nfile:///tmp/a%20b.pdf\r\nhttps://example.com/x.png\r\nfile:///home/u/%E7%AC%94%E8%AE%B0.docx\r\n");
  EXPECT_EQ(paths, (std::vector<std::string>{"/tmp/a b.pdf", "/home/u/笔记.docx"}));
  EXPECT_TRUE(desktop::dropped_file_paths("").empty());
}

TEST(UserMedia, OnlyTheMicrophoneOfTheEmbeddedPage) {
  struct Case {
    bool embedded, audio, video, display, allowed;
  };
  for (const Case c : {Case{true, true, false, false, true}, Case{false, true, false, false, false},
                       Case{true, true, true, false, false}, Case{true, false, true, false, false},
                       Case{true, true, false, true, false}, Case{true, false, false, true, false},
                       Case{true, false, false, false, false}}) {
    EXPECT_EQ(desktop::allow_user_media(c.embedded, c.audio, c.video, c.display), c.allowed)
        << c.embedded << c.audio << c.video << c.display;
  }
}

// Only a render node counts: a card node alone, or no device folder at all,
// leaves Mesa drawing on the CPU.
TEST(Rendering, GpuOnlyWithARenderNode) {
  TempDir dri;
  EXPECT_FALSE(desktop::gpu_render_node_available(dri.path() / "missing"));
  EXPECT_FALSE(desktop::gpu_render_node_available(dri.path()));
  std::ofstream(dri.path() / "card0").put('\0');
  EXPECT_FALSE(desktop::gpu_render_node_available(dri.path()));
  std::ofstream(dri.path() / "renderD128").put('\0');
  EXPECT_TRUE(desktop::gpu_render_node_available(dri.path()));
}

// The written configuration keeps the system's and binds every family the
// page names first to the installed Chinese face, strongly enough that
// WebKit takes it as that family.
TEST(Rendering, PageFamiliesBoundToTheChineseFace) {
  const auto family = desktop::chinese_sans_family();
  if (!family) GTEST_SKIP() << "no Chinese sans-serif face installed";
  FcChar8* system = FcConfigFilename(nullptr);
  ASSERT_NE(system, nullptr);
  TempDir dir;
  const auto file = dir.path() / "fonts.conf";
  const std::vector<std::string> page_families(std::begin(desktop::kPageChineseFamilies),
                                               std::end(desktop::kPageChineseFamilies));
  const auto written =
      desktop::font_aliases_config(reinterpret_cast<const char*>(system), page_families, *family);
  ASSERT_TRUE(written.has_value());
  std::ofstream(file) << *written;
  FcStrFree(system);
  FcConfig* config = FcConfigCreate();
  ASSERT_TRUE(FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(file.c_str()), FcTrue));
  ASSERT_TRUE(FcConfigBuildFonts(config));
  // The families a query for `name` holds once the configuration applied.
  const auto query = [config](const char* name) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    return pattern;
  };
  const auto family_count = [](FcPattern* pattern) {
    int count = 0;
    for (FcChar8* name = nullptr; FcPatternGetString(pattern, FC_FAMILY, count, &name) == FcResultMatch;) ++count;
    return count;
  };
  for (const char* page_family : desktop::kPageChineseFamilies) {
    FcPattern* pattern = query(page_family);
    // The face alone: no list of fallback families for the renderer to go through.
    EXPECT_EQ(family_count(pattern), 1) << page_family;
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    ASSERT_NE(match, nullptr);
    FcChar8* matched = nullptr;
    ASSERT_EQ(FcPatternGetString(match, FC_FAMILY, 0, &matched), FcResultMatch);
    EXPECT_EQ(reinterpret_cast<const char*>(matched), *family) << page_family;
    FcPatternDestroy(match);
    FcPatternDestroy(pattern);
  }
  // Any other name keeps the system's fallbacks.
  FcPattern* generic = query("sans-serif");
  EXPECT_GT(family_count(generic), 1);
  FcPatternDestroy(generic);
  FcConfigDestroy(config);
  // A name that would change the file's markup writes no file.
  EXPECT_FALSE(desktop::font_aliases_config("/a&b/fonts.conf", page_families, "Face"));
  EXPECT_FALSE(
      desktop::font_aliases_config("/etc/fonts/fonts.conf", page_families, "Face</family>"));
  EXPECT_FALSE(desktop::font_aliases_config("/etc/fonts/fonts.conf", {"A\"B"}, "Face"));
  // Only a face that is there counts as installed (an installed face of the
  // design is left unbound).
  EXPECT_TRUE(desktop::font_family_installed(*family));
  EXPECT_FALSE(desktop::font_family_installed("No Such Face Anywhere"));
}

}  // namespace
