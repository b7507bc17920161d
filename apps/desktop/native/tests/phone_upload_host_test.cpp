// The phone upload through the headless host, inside a network namespace of
// the test's own: the link's address, every route's answer and headers, each
// upload refusal with the status it leaves, storing, loading, cancelling and
// replacing a session.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/helpers.hpp"
#include "phone_upload/envelope.hpp"
#include "phone_upload/session.hpp"
#include "support/lan_namespace.hpp"
#include "support/runs_host.hpp"
#include "support/trickled_body.hpp"

namespace quorvellin::testing {
namespace {

using json = nlohmann::json;

constexpr const char* kLan = "192.168.50.2";
constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'; "
    "img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'p');

struct Link {
  json session;
  int port = 0;
  std::string token;
  phone_upload::SessionKey key{};
};

class PhoneUploadHost : public RunsHost {
 protected:
  void SetUp() override {
    std::string why;
    if (!enter_lan_namespace(why)) GTEST_SKIP() << why;
    RunsHost::SetUp();
    add_workspace("w1");
    add_student("w1", "s1", "张三");
    add_workspace("w2");
    add_student("w2", "s2", "李四");
    configure_root("w1", "s1", "张三");
  }

  Link start(const std::string& student = "s1", const std::string& workspace = "w1") {
    Link link;
    link.session = ok("start_phone_upload_session", {{"workspaceId", workspace}, {"studentId", student}});
    std::smatch match;
    const std::string url = link.session.value("uploadUrl", "");
    EXPECT_TRUE(std::regex_match(url, match,
                                 std::regex(R"(http://192\.168\.50\.2:(\d+)/u/([A-Za-z0-9_-]{43})#key=([A-Za-z0-9_-]{43}))")))
        << url;
    if (match.empty()) return link;
    link.port = std::stoi(match[1]);
    link.token = match[2];
    const std::string key = base64url_decode(match[3].str()).value_or("");
    EXPECT_EQ(key.size(), 32u);
    std::copy(key.begin(), key.end(), link.key.begin());
    return link;
  }

  static httplib::Result get(const Link& link, const std::string& path, const char* host = kLan) {
    httplib::Client client(host, link.port);
    client.set_connection_timeout(2, 0);
    return client.Get(path);
  }
  static httplib::Result post(const Link& link, const std::string& body,
                              const std::string& type = "application/octet-stream", const std::string& token = "") {
    httplib::Client client(kLan, link.port);
    client.set_read_timeout(30, 0);
    return client.Post("/u/" + (token.empty() ? link.token : token) + "/upload", body, type);
  }
  static std::string envelope(const phone_upload::SessionKey& key, const std::string& name, const std::string& type,
                              const std::string& image) {
    const std::string metadata = json{{"displayName", name}, {"mediaType", type}}.dump();
    return phone_upload::seal_upload_envelope(key, std::string(12, '\x01'), phone_upload::upload_plaintext(metadata, image))
        .value_or("");
  }
  json status(const Link& link) { return call("phone_upload_session_status", {{"request", {{"sessionId", link.session["sessionId"]}}}}); }
  std::string status_text(const Link& link) {
    const json answer = status(link);
    return answer.contains("ok") ? answer["ok"]["status"].get<std::string>() : answer.value("error", "");
  }
  static bool refuses(const Link& link, const char* host = kLan) {
    const auto answer = get(link, "/crypto.js", host);
    return !answer && answer.error() == httplib::Error::Connection;
  }
};

TEST_F(PhoneUploadHost, StartServesThePageOnlyOnTheLinkAddress) {
  const Link link = start();
  const json& session = link.session;
  EXPECT_EQ(session["status"], "active");
  EXPECT_EQ(session["maxUploads"], 1);
  EXPECT_EQ(session["uploadedCount"], 0);
  EXPECT_EQ(session["uploaded"], json::array());
  EXPECT_EQ(session["sessionId"], "phone-upload-" + sha256_hex(link.token).substr(0, 24));
  EXPECT_TRUE(std::regex_match(session["expiresAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?Z)")));
  EXPECT_TRUE(std::filesystem::is_directory(root / "张三" / "00_收件箱"));
  EXPECT_TRUE(refuses(link, "127.0.0.1"));
  EXPECT_TRUE(refuses(link, "172.17.0.1"));

  const auto expect_security = [](const httplib::Response& response) {
    EXPECT_EQ(response.get_header_value("cache-control"), "no-store");
    EXPECT_EQ(response.get_header_value("pragma"), "no-cache");
    EXPECT_EQ(response.get_header_value("content-security-policy"), kPolicy);
    EXPECT_EQ(response.get_header_value("referrer-policy"), "no-referrer");
    EXPECT_EQ(response.get_header_value("x-content-type-options"), "nosniff");
  };
  const auto script = get(link, "/crypto.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("content-type"), "text/javascript; charset=utf-8");
  expect_security(*script);
  const auto page = get(link, "/u/" + link.token);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("content-type"), "text/html; charset=utf-8");
  expect_security(*page);
  const auto again = get(link, "/u/" + link.token);
  EXPECT_EQ(again->status, 200) << "the page route never consumes";

  const auto wrong = get(link, "/u/" + link.token.substr(1) + "A");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 410);
  EXPECT_EQ(wrong->body, "上传会话已失效，请回到电脑重新扫码");
  EXPECT_EQ(wrong->get_header_value("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(wrong->get_header_value("cache-control"), "no-store");
  EXPECT_FALSE(wrong->has_header("content-security-policy"));
  EXPECT_EQ(get(link, "/other")->status, 404);
  EXPECT_EQ(status_text(link), "active");
}

TEST_F(PhoneUploadHost, AnUploadIsStoredListedAndLoadedOnce) {
  const Link link = start();
  const auto answer = post(link, envelope(link.key, "C:\\相册\\a.png", "image/png", kPng));
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 201) << answer->body;
  EXPECT_EQ(answer->get_header_value("cache-control"), "no-store");
  EXPECT_EQ(answer->get_header_value("pragma"), "no-cache");
  const std::string digest = sha256_hex(kPng);
  const std::string id = "evidence-" + sha256_hex("w1\ns1\n" + digest).substr(0, 24);
  const json receipt = json::parse(answer->body);
  const std::string uploaded_at = receipt["file"]["uploadedAt"];
  EXPECT_EQ(answer->body, R"({"file":{"byteLength":108,"displayName":"a.png","evidenceId":")" + id +
                              R"(","mediaType":"image/png","uploadedAt":")" + uploaded_at +
                              R"("},"maxUploads":1,"status":"received","uploadedCount":1})");
  EXPECT_EQ(read_file(root / "张三" / "00_收件箱" / "手机上传" / (digest + ".png")), kPng);
  EXPECT_EQ(value<std::string>("SELECT display_name || '|' || stored_rel_path || '|' || imported_at FROM evidence_imports WHERE id = ?", id),
            "a.png|00_收件箱/手机上传/" + digest + ".png|" + uploaded_at);

  const auto second = post(link, envelope(link.key, "b.png", "image/png", kPng));
  EXPECT_EQ(second->status, 410);
  EXPECT_EQ(second->body, R"({"error":"session_expired"})");
  EXPECT_EQ(get(link, "/u/" + link.token)->status, 410) << "the page after the attempt";

  const json view = status(link)["ok"];
  EXPECT_EQ(view["status"], "complete");
  EXPECT_EQ(view["uploadUrl"], "");
  EXPECT_EQ(view["uploadedCount"], 1);
  EXPECT_EQ(view["uploaded"][0].dump(), receipt["file"].dump()) << "the same record";

  const json request = {{"sessionId", link.session["sessionId"]}, {"workspaceId", "w1"}, {"studentId", "s1"}, {"evidenceId", id}};
  const json loaded = ok("load_phone_uploaded_image", request);
  EXPECT_EQ(loaded["evidence"].dump(), json({{"contentRef", "sha256-" + digest}, {"displayName", "a.png"}, {"id", id},
                                             {"immutable", true}, {"kind", "image"}}).dump());
  EXPECT_EQ(loaded["dataBase64"], base64_encode(kPng));
  EXPECT_EQ(loaded["importedAt"], uploaded_at);
  json other = request;
  other["studentId"] = "s2";
  EXPECT_EQ(error("load_phone_uploaded_image", other), "上传资料不属于当前学习空间");
  other = request;
  other["workspaceId"] = std::string(129, 'w');
  EXPECT_EQ(error("load_phone_uploaded_image", other), "invalid workspace id");

  write_file(root / "张三" / "00_收件箱" / "手机上传" / (digest + ".png"), kPng.substr(0, 50));
  EXPECT_EQ(error("load_phone_uploaded_image", request), "上传资料完整性校验失败");

  EXPECT_EQ(raw_call("cancel_phone_upload_session", {{"request", {{"sessionId", link.session["sessionId"]}}}}), R"({"ok":null})");
  EXPECT_EQ(status_text(link), "手机上传会话已结束");
  EXPECT_EQ(error("load_phone_uploaded_image", request), "手机上传会话已结束");
  EXPECT_TRUE(refuses(link));
}

TEST_F(PhoneUploadHost, EachRefusalAnswersItsCodeAndLeavesItsStatus) {
  const phone_upload::SessionKey foreign = start().key;
  const std::string bmp = "BM" + std::string(60, 'b');
  const struct {
    const char* what;
    std::function<std::string(const Link&)> body;
    std::string type;
    bool wrong_token;
    int code;
    std::string answer;
    std::string status;
  } cases[] = {
      {"wrong token", [&](const Link& l) { return envelope(l.key, "a.png", "image/png", kPng); }, "application/octet-stream", true, 410,
       "session_expired", "active"},
      {"type with a parameter", [&](const Link& l) { return envelope(l.key, "a.png", "image/png", kPng); },
       "application/octet-stream; charset=binary", false, 415, "encrypted_payload_required", "revoked"},
      {"type in capitals", [&](const Link& l) { return envelope(l.key, "a.png", "image/png", kPng); }, "APPLICATION/OCTET-STREAM",
       false, 415, "encrypted_payload_required", "revoked"},
      {"empty body", [](const Link&) { return std::string(); }, "application/octet-stream", false, 413, "invalid_encrypted_size",
       "revoked"},
      {"earlier session's key", [&](const Link&) { return envelope(foreign, "a.png", "image/png", kPng); },
       "application/octet-stream", false, 400, "invalid_encrypted_payload", "revoked"},
      {"image one byte past 8 MiB",
       [&](const Link& l) { return envelope(l.key, "a.png", "image/png", kPng + std::string(8388609 - kPng.size(), 'x')); },
       "application/octet-stream", false, 413, "invalid_image_size", "revoked"},
      {"BMP", [&](const Link& l) { return envelope(l.key, "a.bmp", "image/bmp", bmp); }, "application/octet-stream", false, 415,
       "unsupported_image", "revoked"},
      {"PNG said to be JPEG", [&](const Link& l) { return envelope(l.key, "a.jpg", "image/jpeg", kPng); },
       "application/octet-stream", false, 415, "media_type_mismatch", "revoked"},
  };
  for (const auto& c : cases) {
    const Link link = start();
    const auto answer = post(link, c.body(link), c.type, c.wrong_token ? std::string(43, 'A') : "");
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(answer->status, c.code) << c.what;
    EXPECT_EQ(answer->body, json({{"error", c.answer}}).dump()) << c.what;
    EXPECT_EQ(answer->get_header_value("cache-control"), "no-store") << c.what;
    EXPECT_FALSE(answer->has_header("content-security-policy")) << c.what;
    EXPECT_EQ(status_text(link), c.status) << c.what;
  }

  // Past the body limit the server refuses before any handler or token check
  // (BodiesDeclaredPastTheLimitAreRefusedAtOnce); at the limit it does not.
  const Link link = start();
  const auto at_limit = post(link, std::string(8454144, 'x'));
  EXPECT_EQ(at_limit->status, 400) << "a body at the limit reaches the handler";

  // A body sent in chunks declares no length: the same limit holds as it
  // arrives, so a stranger cannot make the desktop hold an endless body.
  const Link fresh = start();
  const auto chunked = [&](std::size_t total) {
    httplib::Client client(kLan, fresh.port);
    client.set_read_timeout(30, 0);
    std::size_t sent = 0;
    return client.Post(
        "/u/" + std::string(43, 'A') + "/upload",
        [&, total](std::size_t, httplib::DataSink& sink) {
          const std::string piece(std::min<std::size_t>(total - sent, 1 << 16), 'x');
          sent += piece.size();
          if (piece.empty()) sink.done();
          return piece.empty() || sink.write(piece.data(), piece.size());
        },
        "application/octet-stream");
  };
  const auto endless = chunked(8454145);
  ASSERT_TRUE(endless);
  EXPECT_EQ(endless->status, 413);
  const auto within = chunked(8454144);
  ASSERT_TRUE(within);
  EXPECT_EQ(within->status, 410) << "a chunked body at the limit reaches the handler";
  EXPECT_EQ(status_text(fresh), "active");
}

TEST_F(PhoneUploadHost, StartRefusalsAndReplacement) {
  EXPECT_EQ(error("start_phone_upload_session", {{"workspaceId", "w 1"}, {"studentId", "s1"}}), "invalid workspace id");
  EXPECT_EQ(error("start_phone_upload_session", {{"workspaceId", "w1"}, {"studentId", ""}}), "invalid student id");

  const Link first = start();
  const Link second = start();
  EXPECT_EQ(status_text(first), "手机上传会话已结束");
  EXPECT_TRUE(refuses(first));
  EXPECT_EQ(status_text(second), "active");
  EXPECT_EQ(raw_call("cancel_phone_upload_session", {{"request", {{"sessionId", "phone-upload-unknown"}}}}), R"({"ok":null})");
  EXPECT_EQ(status_text(second), "active");

  EXPECT_EQ(error("start_phone_upload_session", {{"workspaceId", "w1"}, {"studentId", "s2"}}), "当前学生学习空间不存在");
  EXPECT_EQ(status_text(second), "手机上传会话已结束") << "a failed start has ended the previous session";
  EXPECT_TRUE(refuses(second));

  std::filesystem::remove(profile / "workspace-location.json");
  EXPECT_EQ(error("start_phone_upload_session", {{"workspaceId", "w1"}, {"studentId", "s1"}}),
            "请先设置本地学习空间，再使用手机上传");
}

}  // namespace
}  // namespace quorvellin::testing

namespace quorvellin::testing {
namespace {

// A connection to the link's address with 30 s send and receive timeouts (or
// the given receive timeout); -1 when none was made.
int connect_lan(int port, time_t receive_seconds = 30) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, kLan, &address.sin_addr);
  const timeval timeout{30, 0};
  const timeval receive{receive_seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  ::close(fd);
  return -1;
}

bool send_all(int fd, const std::string& text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Sends `first`, then `repeated` up to 64 times, on one connection; true
// when the server stopped taking them before the end.
bool stops_reading(int port, const std::string& first, const std::string& repeated) {
  const int fd = connect_lan(port);
  bool stopped = fd < 0 || !send_all(fd, first);
  for (int i = 0; i < 64 && !stopped; ++i) stopped = !send_all(fd, repeated);
  ::close(fd);
  return stopped;
}

// The status of the answer that comes on `fd` (0 when none came).
int read_status(int fd) {
  std::string head;
  char c = 0;
  while (head.find("\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
  return head.starts_with("HTTP/1.1 ") && head.size() >= 12 ? std::stoi(head.substr(9, 3)) : 0;
}

// The status of the answer to `request`, sent whole on a connection of its
// own (0 when none came).
int status_of(int port, const std::string& request) {
  const int fd = connect_lan(port);
  if (fd < 0 || !send_all(fd, request)) return 0;
  const int status = read_status(fd);
  ::close(fd);
  return status;
}

// True once the server has ended the connection, false when it kept it
// past the receive timeout. What arrived before the end goes to `rest`.
bool closed_by_server(int fd, std::string* rest = nullptr) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    if (n < 0) return false;
    if (rest != nullptr) rest->append(buffer, static_cast<std::size_t>(n));
  }
}

// Anyone on the home network reaches the server without a token: it keeps
// neither an endless head nor an endless body sent anywhere but the upload.
TEST_F(PhoneUploadHost, StrangersCannotMakeTheServerHoldEndlessRequests) {
  const Link link = start();
  std::string lines;
  while (lines.size() < (1 << 20)) lines += "X-Pad: " + std::string(40, 'a') + "\r\n";
  const std::string chunk = fmt::format("{:x}\r\n", lines.size()) + lines + "\r\n";
  EXPECT_TRUE(stops_reading(link.port, "GET /crypto.js HTTP/1.1\r\nHost: x\r\n", lines));
  EXPECT_TRUE(stops_reading(link.port, "POST /crypto.js HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", chunk));
  EXPECT_EQ(get(link, "/crypto.js")->status, 200);
  EXPECT_EQ(status_text(link), "active");
}

// Strangers that trickle their request heads a byte at a time, more of them
// than the server keeps waiting, hold none of the workers the phone needs;
// one that trickles an upload's body without the token holds a worker only
// as long as a head may take. Each of their connections ends within a few
// seconds.
TEST_F(PhoneUploadHost, TricklingStrangersLeaveThePhoneServed) {
  const Link link = start();
  const std::string strangers_upload = "POST /u/" + std::string(43, 'A') + "/upload HTTP/1.1\r\n";
  std::vector<int> strangers;
  for (int i = 0; i < 300; ++i) {
    strangers.push_back(connect_lan(link.port));
    ASSERT_GE(strangers.back(), 0);
    send_all(strangers.back(), i < 4   ? strangers_upload + "Content-Length: 100000\r\n\r\n"
                               : i % 2 ? strangers_upload + "X-Slow: "
                                       : "GET /crypto.js HTTP/1.1\r\nX-Slow: ");
  }
  std::atomic<bool> trickle{true};
  std::thread trickler([&] {
    while (trickle) {
      for (const int fd : strangers) ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  // Far less than the strangers could hold the four workers for, were their
  // heads waited for on the workers.
  httplib::Client phone(kLan, link.port);
  phone.set_read_timeout(10, 0);
  const auto page = phone.Get("/u/" + link.token);
  const auto upload = phone.Post("/u/" + link.token + "/upload", envelope(link.key, "a.png", "image/png", kPng),
                                 "application/octet-stream");
  const bool still_trickling = trickle.exchange(false);
  trickler.join();
  EXPECT_TRUE(still_trickling);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->status, 201) << upload->body;
  // Each of them ends once the head's deadline has passed.
  const timeval bound{10, 0};
  std::size_t ended = 0;
  for (const int fd : strangers) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    if (!closed_by_server(fd)) break;
    ++ended;
  }
  EXPECT_EQ(ended, strangers.size());
  for (const int fd : strangers) ::close(fd);
}

// Framing that leaves a body's end in doubt is refused before the upload
// handler: the session stays open for the phone's upload.
TEST_F(PhoneUploadHost, AmbiguousFramingLeavesTheSessionOpen) {
  const Link link = start();
  const std::string head = "POST /u/" + link.token +
                           "/upload HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n";
  for (const std::string framing : {"Content-Length: 2\r\nContent-Length: 3\r\n\r\nabc",
                                    "Content-Length: 2x\r\n\r\nab",
                                    "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
                                    "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n"}) {
    EXPECT_EQ(status_of(link.port, head + framing), 400) << framing;
    EXPECT_EQ(status_text(link), "active") << framing;
  }
  const auto upload = post(link, envelope(link.key, "a.png", "image/png", kPng));
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->status, 201) << upload->body;
}

// The phone's reads may take 30 s, but a body declared past the limit
// (8,454,144 bytes) in one chunk, in the chunks so far or by its length has
// its 413 as soon as that has come, before any handler or token check, and
// its connection ends: this client never sends the body whole, but keeps the
// server's reads fed a byte at a time, so no read's time-out could end a wait
// for it, and a connection kept after the answer would serve the request
// sent next. (A stranger's reads end at the head's deadline all the same.)
// The session stays open.
TEST_F(PhoneUploadHost, BodiesDeclaredPastTheLimitAreRefusedAtOnce) {
  const Link link = start();
  const auto head = [](const std::string& token) {
    return "POST /u/" + token + "/upload HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\n";
  };
  const std::string chunked = head(link.token) + "Transfer-Encoding: chunked\r\n\r\n";
  for (const std::string& request : {chunked + "10000000\r\n", chunked + "1\r\nx\r\n810000\r\n",
                                     head(link.token) + "Content-Length: 268435456\r\n\r\n",
                                     head(std::string(43, 'A')) + "Content-Length: 8454145\r\n\r\n"}) {
    const int fd = connect_lan(link.port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(send_all(fd, request));
    if (answered_while_the_body_trickles(fd, std::chrono::seconds(30))) {
      EXPECT_EQ(read_status(fd), 413) << request;
      // The connection ends: a request sent after the answer is not served.
      send_all(fd, "GET /crypto.js HTTP/1.1\r\nHost: x\r\n\r\n");
      std::string rest;
      EXPECT_TRUE(closed_by_server(fd, &rest)) << request;
      EXPECT_EQ(rest.find("HTTP/1.1"), std::string::npos) << request << rest;
    } else {
      ADD_FAILURE() << "no answer while the body trickled: " << request;
    }
    ::close(fd);
    EXPECT_EQ(status_text(link), "active") << request;
  }
  const auto upload = post(link, envelope(link.key, "a.png", "image/png", kPng));
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->status, 201) << upload->body;
}

}  // namespace
}  // namespace quorvellin::testing
