// The command tool and the headless host as black boxes.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "app/command_arguments.hpp"
#include "app/command_registry.hpp"
#include "core/record.hpp"
#include "support/child_process.hpp"
#include "support/trickled_body.hpp"

namespace fs = std::filesystem;
using namespace quorvellin;
using namespace quorvellin::testing;

namespace {

// Each test gets its own HOME and its own system temporary directory.
class Programs : public ::testing::Test {
 protected:
  TempDir root;
  fs::path home = root.path() / "home";
  fs::path temp = root.path() / "tmp";
  fs::path normal_dir = home / ".config" / "app.quorvellin.desktop";

  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(temp);
  }
  ChildEnv env(std::optional<std::string> validation = std::nullopt) const {
    ChildEnv e{home, {{"TMPDIR", temp.string()}}};
    if (validation) e.overrides["QUORVELLIN_VALIDATION_APP_DATA_DIR"] = *validation;
    return e;
  }
  ChildResult cmd(const std::vector<std::string>& args, const ChildEnv& e, const std::string& input = "") const {
    std::vector<std::string> argv{binary("quorvellin-cmd")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_child(argv, e, input);
  }
  fs::path profile(const std::string& name) const {
    fs::create_directories(temp / name);
    return temp / name;
  }
};

TEST_F(Programs, CommandToolAnswersAndFails) {
  const auto status = cmd({"platform_status"}, env());
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_EQ(status.out, "{\"arch\":\"x86_64\",\"platform\":\"linux\",\"validationBuild\":true}\n");
  EXPECT_EQ(status.err, "");
  EXPECT_TRUE(fs::exists(normal_dir / "quorvellin.db"));
  EXPECT_FALSE(fs::exists(normal_dir / "validation-ready.json"));

  const std::vector<std::pair<std::vector<std::string>, std::string>> failures = {
      {{"Read_Secret"}, "Command Read_Secret not found\n"},
      {{"read_secret "}, "Command read_secret  not found\n"},
      {{""}, "Command  not found\n"},
      {{"read_secret", "{}"},
       "invalid args `key` for command `read_secret`: command read_secret missing required key key\n"},
      {{"write_secret", "{\"key\":\"k\",\"value\":\"\"}"}, "secret value cannot be empty\n"},
  };
  for (const auto& [args, text] : failures) {
    const auto run = cmd(args, env());
    EXPECT_EQ(run.exit_code, 1) << args[0];
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, text);
  }
  // Arguments from standard input; extra members ignored.
  const auto piped = cmd({"mark_frontend_ready", "-"}, env(), "{\"unused\":[1,2,3]}");
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.out, "false\n");
  EXPECT_EQ(cmd({"platform_status", "[1]"}, env()).exit_code, 1);
  EXPECT_EQ(cmd({"platform_status", "{"}, env()).exit_code, 1);
}

// The reader's failures come before the object rule, with the reader's texts,
// though the text is checked before anything is built.
TEST(CommandArguments, RefusalsKeepTheirTextsAndOrder) {
  const struct {
    std::string body, answer;
  } cases[] = {
      {"", "{}"},
      {" {\"a\":[1,{}]} ", R"({"a":[1,{}]})"},
      {"[0,0,0]", "the request body must be a JSON object"},
      {"\"text\"", "the request body must be a JSON object"},
      {"[0,0", "EOF while parsing a list at line 1 column 4"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{\"a\":}", "expected value at line 1 column 6"},
      {std::string(200, '['), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) {
    const auto read = app::read_command_arguments(c.body);
    EXPECT_EQ(read ? json::dump(read->value().value()) : read.error(), c.answer) << c.body.substr(0, 20);
  }
}

TEST_F(Programs, CommandToolListsTheCommandTableWithoutADataDirectory) {
  std::string expected;
  const auto table = app::build_command_table();
  for (const auto& [name, entry] : table.entries()) expected += name + "\n";
  EXPECT_NE(expected.find("\nplatform_status\n"), std::string::npos);
  // Whatever follows --list is ignored.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--list"}, {"--list", "{}"}, {"--list", "-", "extra", "words"}}) {
    const auto list = cmd(args, env());
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(list.out, expected) << args.size();
  }
  EXPECT_FALSE(fs::exists(normal_dir));
}

TEST_F(Programs, ValidationModeWritesBothReadinessFiles) {
  const fs::path dir = profile("QuorvellinProfile-1");
  const auto ready = cmd({"mark_frontend_ready"}, env(dir.string()));
  ASSERT_EQ(ready.exit_code, 0) << ready.err;
  EXPECT_EQ(ready.out, "true\n");
  EXPECT_TRUE(fs::exists(dir / "quorvellin.db"));
  EXPECT_FALSE(fs::exists(normal_dir));

  const auto manifest = json::parse(cmd({"source_tree_build_manifest"}, env(dir.string())).out).value();
  EXPECT_EQ(read_file(dir / "validation-ready.json"),
            "{\n"
            "  \"databaseFile\": \"quorvellin.db\",\n"
            "  \"latestMigration\": 15,\n"
            "  \"schemaVersion\": 1,\n"
            "  \"sourceTreeFileCount\": " +
                std::to_string(manifest["fileCount"].get<long>()) +
                ",\n"
                "  \"sourceTreeHash\": \"" +
                manifest["treeHash"].get<std::string>() +
                "\"\n"
                "}");
  EXPECT_EQ(read_file(dir / "frontend-ready.json"), "{\n  \"frontendLoaded\": true,\n  \"schemaVersion\": 1\n}");

  // A profile in a sub-directory of the temporary directory is accepted too.
  EXPECT_EQ(cmd({"platform_status"}, env(profile("a/b/QuorvellinProfile-2").string())).exit_code, 0);
}

TEST_F(Programs, StartupFailuresExit101WithOneLine) {
  std::ofstream(temp / "QuorvellinProfile-file") << "x";
  fs::create_directories(root.path() / "QuorvellinProfile-outside");
  const std::string outside = "validation data directory is outside the allowed temporary profile\n";
  const std::string missing = "validation data directory must already exist\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(temp / "QuorvellinProfile-none").string(), missing},
      {"", missing},
      {profile("quorvellinprofile-1").string(), outside},
      {profile("Other").string(), outside},
      {temp.string(), outside},
      {(root.path() / "QuorvellinProfile-outside").string(), outside},
  };
  for (const auto& [value, text] : cases) {
    const auto run = cmd({"platform_status"}, env(value));
    EXPECT_EQ(run.exit_code, 101) << value;
    EXPECT_EQ(run.err, text) << value;
    EXPECT_EQ(run.out, "");
  }
  // A file where the directory should be fails when the directory is made.
  const auto file = cmd({"platform_status"}, env((temp / "QuorvellinProfile-file").string()));
  EXPECT_EQ(file.exit_code, 101);
  EXPECT_EQ(std::count(file.err.begin(), file.err.end(), '\n'), 1);
}

TEST_F(Programs, OneProcessPerDataDirectory) {
  const fs::path dir = profile("QuorvellinProfile-lock");
  {
    Child host({binary("quorvellin"), "--headless"}, env(dir.string()));
    ASSERT_FALSE(host.first_line().empty()) << host.read_stderr();
    const auto second = cmd({"platform_status"}, env(dir.string()));
    EXPECT_EQ(second.exit_code, 101);
    EXPECT_EQ(second.err, "another instance is using this data directory\n");
    Child second_host({binary("quorvellin"), "--headless"}, env(dir.string()));
    EXPECT_EQ(second_host.wait(), 101);
    // Another directory is not blocked.
    EXPECT_EQ(cmd({"platform_status"}, env()).exit_code, 0);

    host.signal(SIGKILL);
    EXPECT_EQ(host.wait(), 128 + SIGKILL);
  }
  // The killed process left nothing that blocks the next start.
  EXPECT_EQ(cmd({"platform_status"}, env(dir.string())).exit_code, 0);
}

TEST_F(Programs, SecretsRoundTripAndStayApartByMode) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    GTEST_SKIP() << "needs a Secret Service: run inside scripts/with-test-session";
  }
  std::random_device random;
  const std::string key = "provider.api-key_" + std::to_string(random());
  const std::string key_arg = "{\"key\":\"" + key + "\"}";
  const auto write = [&](const std::string& value, const ChildEnv& e) {
    return cmd({"write_secret", "{\"key\":\"" + key + "\",\"value\":\"" + value + "\"}"}, e);
  };
  const ChildEnv validation = env(profile("QuorvellinProfile-secrets").string());

  EXPECT_EQ(cmd({"read_secret", key_arg}, env()).out, "null\n");
  const auto written = write("first 密钥", env());
  ASSERT_EQ(written.exit_code, 0) << written.err;
  EXPECT_EQ(written.out, "null\n");
  EXPECT_EQ(cmd({"read_secret", key_arg}, env()).out, "\"first 密钥\"\n");
  ASSERT_EQ(write("  ", env()).exit_code, 0);  // blanks are a value
  EXPECT_EQ(cmd({"read_secret", key_arg}, env()).out, "\"  \"\n");

  // Validation mode has its own entries, both ways.
  EXPECT_EQ(cmd({"read_secret", key_arg}, validation).out, "null\n");
  ASSERT_EQ(write("validation value", validation).exit_code, 0);
  EXPECT_EQ(cmd({"read_secret", key_arg}, validation).out, "\"validation value\"\n");
  EXPECT_EQ(cmd({"read_secret", key_arg}, env()).out, "\"  \"\n");

  for (const ChildEnv& e : {env(), validation}) {
    for (int i = 0; i < 2; ++i) {
      const auto removed = cmd({"remove_secret", key_arg}, e);
      EXPECT_EQ(removed.exit_code, 0) << removed.err;
      EXPECT_EQ(removed.out, "null\n");
    }
    EXPECT_EQ(cmd({"read_secret", key_arg}, e).out, "null\n");
  }
  // The longest key is accepted.
  const std::string long_key = "{\"key\":\"" + std::string(128, 'k') + "\"}";
  EXPECT_EQ(cmd({"remove_secret", long_key}, env()).exit_code, 0);
}

class Headless : public Programs {
 protected:
  std::unique_ptr<Child> host;
  int port = 0;
  std::string token;

  void SetUp() override {
    Programs::SetUp();
    host = std::make_unique<Child>(std::vector<std::string>{binary("quorvellin"), "--headless"}, env());
    std::smatch match;
    const std::string line = host->first_line();
    ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))")))
        << line << host->read_stderr();
    port = std::stoi(match[1]);
    token = match[2];
  }
  httplib::Client client() const { return httplib::Client("127.0.0.1", port); }
  httplib::Headers auth(std::optional<std::string> origin = std::nullopt) const {
    httplib::Headers headers{{"Authorization", "Bearer " + token}};
    if (origin) headers.emplace("Origin", *origin);
    return headers;
  }
};

// A hand-driven connection, for requests no well-behaved client would send.
class RawConnection {
 public:
  explicit RawConnection(int port, std::chrono::milliseconds receive_timeout = std::chrono::seconds(30))
      : fd_(::socket(AF_INET, SOCK_STREAM, 0)), receive_timeout_(receive_timeout) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const timeval receive{receive_timeout.count() / 1000, receive_timeout.count() % 1000 * 1000};
    const timeval send{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view text) { return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()); }
  // The answer's status, read from its first line (0 when none came).
  int status() {
    std::string head;
    char c = 0;
    while (head.find("\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1) head += c;
    return head.starts_with("HTTP/1.1 ") && head.size() >= 12 ? std::stoi(head.substr(9, 3)) : 0;
  }
  // A whole answer with a Content-Length: its head (empty when none came).
  std::string answer_head() {
    std::string head;
    char c = 0;
    while (!head.ends_with("\r\n\r\n") && ::recv(fd_, &c, 1, 0) == 1) head += c;
    std::smatch length;
    if (!std::regex_search(head, length, std::regex(R"(Content-Length: (\d+))"))) return {};
    for (auto left = std::stoul(length[1]); left > 0 && ::recv(fd_, &c, 1, 0) == 1; --left) {
    }
    return head;
  }
  // The answer to a request whose body trickles, within the receive timeout.
  bool answered_while_the_body_trickles() {
    return quorvellin::testing::answered_while_the_body_trickles(fd_, receive_timeout_);
  }
  // Waits for the host to end the connection; false when it did not within
  // the receive timeout. What arrived before the end goes to `rest`.
  bool closed_by_host(std::string* rest = nullptr) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
      if (n < 0) return false;
      if (rest != nullptr) rest->append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::chrono::milliseconds receive_timeout_;
  bool connected_ = false;
};

TEST_F(Headless, CommandsNeedTheTokenAndTheOwnOrigin) {
  auto c = client();
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  struct Case {
    httplib::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {{}, 401},
      {{{"Authorization", "Bearer " + std::string(64, '0')}}, 401},
      {{{"Authorization", token}}, 401},
      {auth("http://evil.example"), 403},
      {auth("null"), 403},
      {auth(own), 200},
      {auth(), 200},
  };
  for (const auto& [headers, status] : cases) {
    const auto res = c.Post("/__command/platform_status", headers, "", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status);
    if (status == 200) {
      EXPECT_EQ(res->body, "{\"ok\":{\"arch\":\"x86_64\",\"platform\":\"linux\",\"validationBuild\":true}}");
    }
  }
  // A refused call runs nothing.
  const auto refused = c.Post("/__command/write_secret", httplib::Headers{}, "{\"key\":\"k\",\"value\":\"v\"}",
                              "application/json");
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(c.Get("/__events")->status, 401);
  EXPECT_EQ(c.Get("/__events?token=" + std::string(64, 'a'))->status, 401);
  EXPECT_EQ(c.Head("/__events")->status, 401);
  EXPECT_EQ(c.Post("/__host/app.info", httplib::Headers{}, "", "application/json")->status, 401);
}

// Header lines the library would fold away still decide; a refused request
// has its answer before its body is read.
TEST_F(Headless, OriginAndFramingAreJudgedAsReceived) {
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  const std::string start = "POST /__command/platform_status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                            "Authorization: Bearer " + token + "\r\n";
  struct Case {
    std::string headers;
    int status;
  };
  std::vector<Case> cases = {
      {"Origin: " + own + "\r\nContent-Length: 2\r\n\r\n{}", 200},
      {"Origin:\r\nContent-Length: 2\r\n\r\n{}", 403},
      {"Origin: \r\nContent-Length: 2\r\n\r\n{}", 403},
      {"Origin: " + own + "\r\nOrigin: http://evil.example\r\nContent-Length: 2\r\n\r\n{}", 403},
      {"Content-Length: 2x\r\n\r\n{}", 400},
      {"Content-Length: 2\r\nContent-Length: 3\r\n\r\n{} ", 400},
      {"Content-Length: +2\r\n\r\n{}", 400},
      {"Content-Length: 2\r\ncontent-length: 2\r\n\r\n{}", 200},
      {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 400},
      {"Transfer-Encoding: gzip, chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 400},
      {"Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 200},
  };
  // A head too long to be judged whole is refused, whatever its later lines say.
  std::string padding;
  for (int i = 0; padding.size() <= 70000; ++i) padding += fmt::format("X-Pad-{}: {}\r\n", i, std::string(30, 'a'));
  cases.push_back({padding + "Origin: http://evil.example\r\nContent-Length: 2\r\n\r\n{}", 400});
  cases.push_back({"Content-Length: 2\r\n" + padding + "Content-Length: 3\r\n\r\n{} ", 400});
  for (const auto& [headers, status] : cases) {
    RawConnection connection(port);
    ASSERT_TRUE(connection.send(start + headers));
    EXPECT_EQ(connection.status(), status) << (headers.size() > 80 ? headers.substr(headers.size() - 80) : headers);
  }
  // A stranger's large body is neither awaited nor read.
  RawConnection stranger(port);
  ASSERT_TRUE(stranger.send("POST /__command/platform_status HTTP/1.1\r\nHost: x\r\n"
                            "Content-Length: 200000000\r\n\r\n{\"x\":"));
  EXPECT_EQ(stranger.status(), 401);
  EXPECT_TRUE(stranger.closed_by_host());
  // Nor is an endless head: the host stops reading it long before 64 MiB.
  std::string block;
  while (block.size() < (1 << 20)) block += "X-Pad: " + std::string(40, 'a') + "\r\n";
  RawConnection endless(port);
  bool refused = !endless.send("GET / HTTP/1.1\r\nHost: x\r\n");
  for (int i = 0; i < 64 && !refused; ++i) refused = !endless.send(block);
  EXPECT_TRUE(refused);

  // A GET carries no body: one that declares a body is refused and the
  // connection ends, so those bytes are never read as a request of their own.
  const std::string inner = "GET /no-such-file.js HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string sized = "Content-Length: " + std::to_string(inner.size()) + "\r\n\r\n" + inner;
  const std::string chunked =
      "Transfer-Encoding: chunked\r\n\r\n" + fmt::format("{:x}\r\n", inner.size()) + inner + "\r\n0\r\n\r\n";
  for (const std::string& request : {"GET / HTTP/1.1\r\nHost: x\r\n" + sized,
                                     "GET / HTTP/1.1\r\nHost: x\r\n" + chunked,
                                     "GET /__events?token=" + token + " HTTP/1.1\r\nHost: x\r\n" + sized}) {
    RawConnection connection(port);
    ASSERT_TRUE(connection.send(request));
    EXPECT_EQ(connection.status(), 400) << request;
    std::string rest;
    EXPECT_TRUE(connection.closed_by_host(&rest)) << request;
    EXPECT_EQ(rest.find("HTTP/1.1"), std::string::npos) << request << rest;
  }
  // An empty declared body is no body.
  RawConnection empty(port);
  ASSERT_TRUE(empty.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(empty.status(), 200);
}

// A malformed head or chunk-size line has its 400 as soon as it is read, and
// a body declared past the 256 MiB limit its 413, and the connection ends:
// the client never sends what the request promises, but keeps the host's
// reads fed a byte at a time, so neither a read's time-out (5 s) nor the
// whole body could end a wait for it (a head waited for ends at its deadline
// without an answer), and a connection kept after the answer would serve
// the request sent next.
TEST_F(Headless, MalformedHeadsAndChunkLinesAreRefusedAtOnce) {
  const std::string start = "POST /__command/platform_status HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n";
  const std::string chunked = start + "Transfer-Encoding: chunked\r\n\r\n";
  const std::vector<std::string> requests = {
      "GET / HTTP/1.1\nHost: x\n\n",
      start + "Content-Length: 2\nConnection: close\n\n{}",
      start + "Content-Length : 2\r\n\r\n{}",
      start + "Content-Length:\r\n 2\r\n\r\n{}",
      start + "Content-Length 2\r\n\r\n{}",
      chunked + "-2\r\n{}\r\n0\r\n\r\n",
      chunked + "zz\r\n{}\r\n0\r\n\r\n",
      chunked + "2z\r\n{}\r\n0\r\n\r\n",
      chunked + "0x2\r\n{}\r\n0\r\n\r\n",
      chunked + "2\n{}\r\n0\r\n\r\n",
      chunked + "2\r\n{}\n0\r\n\r\n",
  };
  // Past the limit in one chunk, in the chunks so far, or by its length; no
  // byte of the body follows.
  const std::vector<std::string> too_large = {
      chunked + "12c00000\r\n",
      chunked + "40000000\r\n",
      chunked + "1000000000000000\r\n",
      chunked + "1\r\n{\r\n10000000\r\n",
      start + "Content-Length: 268435457\r\n\r\n",
  };
  for (const auto& [list, status] : {std::pair{&requests, 400}, std::pair{&too_large, 413}}) {
    for (const auto& request : *list) {
      RawConnection connection(port);
      ASSERT_TRUE(connection.send(request));
      if (!connection.answered_while_the_body_trickles()) {
        ADD_FAILURE() << "no answer while the body trickled: " << request;
        continue;
      }
      EXPECT_EQ(connection.status(), status) << request;
      // The connection ends: a request sent after the answer is not served.
      connection.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
      std::string rest;
      EXPECT_TRUE(connection.closed_by_host(&rest)) << request;
      EXPECT_EQ(rest.find("HTTP/1.1"), std::string::npos) << request << rest;
    }
  }
  // Sound chunk lines, with extensions, still read, and the next request on
  // the connection after them is served.
  RawConnection pipelined(port);
  ASSERT_TRUE(pipelined.send(chunked + "1;a=b\r\n{\r\n01 ; c\r\n}\r\n0\r\n\r\n" + start + "Content-Length: 2\r\n\r\n{}"));
  EXPECT_TRUE(pipelined.answer_head().starts_with("HTTP/1.1 200 "));
  EXPECT_TRUE(pipelined.answer_head().starts_with("HTTP/1.1 200 "));
}

// Strangers that trickle their heads or hold event streams take no worker
// that a request with the token needs.
TEST_F(Headless, SlowClientsAndStreamsLeaveCommandsServed) {
  std::vector<std::unique_ptr<RawConnection>> trickling;
  for (int i = 0; i < 64; ++i) {
    trickling.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(trickling.back()->connected());
    trickling.back()->send("POST /__command/platform_status HTTP/1.1\r\nX-Slow: ");
  }
  std::atomic<bool> trickle{true};
  std::thread trickler([&] {
    while (trickle) {
      for (auto& connection : trickling) connection->send("a");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  auto c = client();
  c.set_read_timeout(std::chrono::seconds(30));
  const auto answered = c.Post("/__command/platform_status", auth(), "{}", "application/json");
  const bool still_trickling = trickle.exchange(false);
  trickler.join();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200);
  EXPECT_TRUE(still_trickling);
  for (auto& connection : trickling) EXPECT_TRUE(connection->closed_by_host());

  // Event streams beyond the cap are refused; commands stay served.
  const std::string open_stream = "GET /__events?token=" + token + " HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> streams;
  int open = 0;
  int refused = 0;
  for (int i = 0; i < 16; ++i) {
    streams.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(streams.back()->send(open_stream));
    const int status = streams.back()->status();
    open += status == 200;
    refused += status == 503;
  }
  EXPECT_EQ(open, 4);
  EXPECT_EQ(refused, 12);
  const auto during = c.Post("/__command/platform_status", auth(), "{}", "application/json");
  ASSERT_TRUE(during);
  EXPECT_EQ(during->status, 200);
  // A stream whose client left frees its place.
  streams.clear();
  int reopened = 0;
  for (int attempt = 0; attempt < 100 && reopened != 200; ++attempt) {
    RawConnection again(port);
    again.send(open_stream);
    reopened = again.status();
    if (reopened != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(reopened, 200);
}

// A client keeps an idle connection for a little less than the time the
// Keep-Alive line names and sends on it without retrying when it was closed
// under it: a request sent on it within that time is answered, and the host
// holds the connection at least that long. Both are judged from before the
// requests went out, which can only favour the host, so a slow run is never
// taken for an early close; a run whose second request went out too late to
// judge starts over.
TEST_F(Headless, IdleConnectionsOutlastTheTimeTheAnswersName) {
  using Clock = std::chrono::steady_clock;
  const std::string request = "POST /__command/platform_status HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                              token + "\r\nContent-Length: 2\r\n\r\n{}";
  for (bool judged = false; !judged;) {
    RawConnection connection(port);
    const auto first_sent = Clock::now();
    ASSERT_TRUE(connection.send(request));
    const std::string head = connection.answer_head();
    std::smatch advertised;
    ASSERT_TRUE(std::regex_search(head, advertised, std::regex(R"(Keep-Alive: timeout=(\d+))"))) << head;
    const std::chrono::seconds named(std::stoi(advertised[1]));
    ASSERT_GT(named.count(), 0) << head;
    std::this_thread::sleep_until(first_sent + named - std::min(named, std::chrono::seconds(1)));
    const auto second_sent = Clock::now();
    const bool sent = connection.send(request);
    judged = Clock::now() - first_sent < named;
    if (!judged) continue;
    ASSERT_TRUE(sent);
    EXPECT_EQ(connection.status(), 200) << "advertised " << named.count() << " s";
    ASSERT_TRUE(connection.closed_by_host());
    EXPECT_GE(Clock::now() - second_sent, named) << "advertised " << named.count() << " s";
  }
}

TEST_F(Headless, AnswerFormsBodiesStaticFilesAndSignals) {
  auto c = client();
  const auto post = [&](const std::string& path, const std::string& body) {
    return c.Post(path, auth(), body, "application/json");
  };
  EXPECT_EQ(post("/__command/Read_Secret", "{}")->body, "{\"error\":\"Command Read_Secret not found\"}");
  EXPECT_EQ(post("/__command/read_secret%20", "{}")->body, "{\"error\":\"Command read_secret  not found\"}");
  EXPECT_EQ(post("/__command/read_secret", "{\"key\":\"密 钥\"}")->body, "{\"error\":\"invalid secret key\"}");
  EXPECT_EQ(post("/__command/mark_frontend_ready", "{\"extra\":1}")->body, "{\"ok\":false}");
  EXPECT_EQ(post("/__command/platform_status", "[]")->status, 400);
  EXPECT_EQ(post("/__command/platform_status", "\"text\"")->status, 400);
  EXPECT_EQ(post("/__command/platform_status", "{")->status, 400);
  EXPECT_EQ(post("/__host/app.info", "")->body,
            "{\"ok\":{\"identifier\":\"app.quorvellin.desktop\",\"name\":\"澄栎\",\"version\":\"0.1.48\"}}");
  EXPECT_EQ(post("/__host/nothing", "")->body, "{\"error\":\"Host facility nothing not found\"}");

  // The event stream opens with the token from the query.
  int stream_status = 0;
  std::string stream_type;
  c.Get(
      "/__events?token=" + token, httplib::Headers{},
      [&](const httplib::Response& response) {
        stream_status = response.status;
        stream_type = response.get_header_value("Content-Type");
        return false;  // headers are enough
      },
      [](const char*, size_t) { return true; });
  EXPECT_EQ(stream_status, 200);
  EXPECT_EQ(stream_type, "text/event-stream");

  // The page needs no token and carries the security policy.
  const auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  const std::string policy = page->get_header_value("Content-Security-Policy");
  EXPECT_NE(policy.find("default-src 'self'"), std::string::npos) << policy;
  EXPECT_NE(policy.find("; script-src 'self'"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("wasm-unsafe-eval"), std::string::npos) << policy;
  EXPECT_EQ(c.Get("/no-such-file.js")->status, 404);
  EXPECT_EQ(c.Get("/__command/platform_status")->status, 404);

  host->signal(SIGTERM);
  EXPECT_EQ(host->wait(), 0);
}

TEST_F(Headless, ReadsAnyBodyAsTheArgumentsWhateverItsType) {
  auto c = client();
  const std::string large = "{\"extra\":\"" + std::string(20000, 'x') + "\"}";
  for (const std::string type :
       {"application/x-www-form-urlencoded", "multipart/form-data; boundary=x", "text/plain", ""}) {
    const auto res = c.Post("/__command/mark_frontend_ready", auth(), large, type.c_str());
    ASSERT_TRUE(res) << type;
    EXPECT_EQ(res->status, 200) << type;
    EXPECT_EQ(res->body, "{\"ok\":false}") << type;
  }
  // A form's text is still no JSON object.
  EXPECT_EQ(c.Post("/__command/mark_frontend_ready", auth(), "a=1", "application/x-www-form-urlencoded")->status, 400);
}

TEST_F(Headless, FixedPortAndSigint) {
  host->signal(SIGINT);
  EXPECT_EQ(host->wait(), 0);
  Child fixed({binary("quorvellin"), "--headless", "--port", std::to_string(port)}, env());
  EXPECT_EQ(fixed.first_line().substr(0, fixed.first_line().find('#')),
            "http://127.0.0.1:" + std::to_string(port) + "/");
  fixed.signal(SIGTERM);
  EXPECT_EQ(fixed.wait(), 0);
}

}  // namespace
