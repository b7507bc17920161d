// A session whose time has run out, in process on a clock of the test's own
// and inside a network namespace: the expiry closes the session and stops its
// server, while the entry stays current for the status and for loading.
#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <regex>

#include "core/base64.hpp"
#include "core/helpers.hpp"
#include "phone_upload/envelope.hpp"
#include "phone_upload/session.hpp"
#include "support/lan_namespace.hpp"
#include "support/workspace_host.hpp"

namespace quorvellin::testing {
namespace {

using namespace std::chrono_literals;

// SetUp enters the namespace first and skips the test when it cannot. It then seeds workspace w1
// and student s1. It also swaps the manager's clock and expiry timer, so time passes only when the
// test says.
class PhoneUploadExpiry : public WorkspaceHost {
 protected:
  void SetUp() override {
    std::string why;
    if (!enter_lan_namespace(why)) GTEST_SKIP() << why;
    WorkspaceHost::SetUp();
    must(db().execute("INSERT INTO workspaces (id, name, current_student_id, created_at, updated_at, payload_json) "
                      "VALUES ('w1', '家', 's1', 't', 't', '{}')"));
    must(db().execute("INSERT INTO students (id, workspace_id, display_name, grade, created_at, updated_at, payload_json) "
                      "VALUES ('s1', 'w1', '张三', '高一', 't', 't', '{}')"));
    auto& manager = app_->state<phone_upload::PhoneUploadManager>();
    // The lambda holds its own copy of the shared_ptr, so the atomic stays alive for server
    // threads that read the clock.
    manager.clock = [now = now_] { return now->load(); };
    // The timer never waits. It records the delay and the callback, which run only from
    // let_the_lifetime_pass, and a later schedule overwrites an earlier one.
    manager.expiry_timer = [this](std::chrono::steady_clock::duration after, std::function<void()> expire) {
      expiry_after_ = after;
      expire_ = std::move(expire);
    };
  }

  // Moves the clock on by the session's lifetime and runs the expiry its
  // timer was given, as the timer thread would then.
  void let_the_lifetime_pass() {
    const auto lifetime = app_->state<phone_upload::PhoneUploadManager>().lifetime;
    ASSERT_TRUE(expire_) << "no expiry was scheduled";
    // The delay handed to the timer must equal the manager's lifetime.
    EXPECT_EQ(expiry_after_, lifetime);
    now_->store(now_->load() + lifetime);
    expire_();
  }

  struct Link {
    std::string session_id;
    int port = 0;
    std::string token;
    std::string key;
  };
  // The URL must carry the LAN address, a port, the token path and a "#key=" fragment. The key is
  // base64url-decoded into raw bytes.
  Link start() {
    const Answer answer = call("start_phone_upload_session", {{"request", {{"workspaceId", "w1"}, {"studentId", "s1"}}}});
    EXPECT_TRUE(answer.ok) << answer;
    const auto session = answer.value();
    std::smatch match;
    const std::string url = session["uploadUrl"];
    EXPECT_TRUE(std::regex_match(url, match, std::regex(R"(http://192\.168\.50\.2:(\d+)/u/([^#]+)#key=(.+))"))) << url;
    return {session["sessionId"], std::stoi(match[1]), match[2], base64url_decode(match[3].str()).value_or("")};
  }
  json::Value status(const Link& link) {
    const Answer answer = call("phone_upload_session_status", {{"request", {{"sessionId", link.session_id}}}});
    EXPECT_TRUE(answer.ok) << answer;
    // An error answer yields an empty json::Value, after the expectation has failed.
    return answer.ok ? answer.value() : json::Value();
  }
  static httplib::Result page(const Link& link) {
    httplib::Client client("192.168.50.2", link.port);
    // A 2-second connection timeout, so a stopped server shows quickly as a connection error.
    client.set_connection_timeout(2, 0);
    return client.Get("/u/" + link.token);
  }

  // Read by the server's threads as well.
  std::shared_ptr<std::atomic<std::chrono::steady_clock::time_point>> now_ =
      std::make_shared<std::atomic<std::chrono::steady_clock::time_point>>(std::chrono::steady_clock::time_point(1h));
  std::chrono::steady_clock::duration expiry_after_{};
  std::function<void()> expire_;
};

TEST_F(PhoneUploadExpiry, TheExpiryClosesTheSessionAndStopsItsServer) {
  const Link link = start();
  // Before the expiry, the page is served.
  EXPECT_EQ(page(link)->status, 200);
  let_the_lifetime_pass();
  const auto view = status(link);
  EXPECT_EQ(view["status"], "expired");
  // An expired session no longer offers its link.
  EXPECT_EQ(view["uploadUrl"], "");
  const auto refused = page(link);
  ASSERT_FALSE(refused);
  // Connection, rather than an HTTP status, shows nothing listens on the port any more.
  EXPECT_EQ(refused.error(), httplib::Error::Connection);
}

TEST_F(PhoneUploadExpiry, AStoredImageStaysCompleteAndLoadableAfterTheExpiry) {
  const Link link = start();
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "photo";
  phone_upload::SessionKey key;
  // The decoded link key becomes the session key used to seal the envelope.
  std::copy(link.key.begin(), link.key.end(), key.begin());
  const std::string envelope = must(phone_upload::seal_upload_envelope(
      key, std::string(12, '\x02'), phone_upload::upload_plaintext(R"({"displayName":"","mediaType":"image/png"})", png)));
  httplib::Client client("192.168.50.2", link.port);
  const auto answer = client.Post("/u/" + link.token + "/upload", envelope, "application/octet-stream");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 201) << answer->body;
  let_the_lifetime_pass();
  const auto view = status(link);
  // The session's upload was stored before the lifetime passed, so the status stays "complete"
  // rather than "expired".
  EXPECT_EQ(view["status"], "complete");
  // The empty display name falls back to the default name with ".png".
  EXPECT_EQ(view["uploaded"][0]["displayName"], "手机上传图片.png");
  const Answer loaded = call("load_phone_uploaded_image",
                             {{"request",
                               {{"sessionId", link.session_id}, {"workspaceId", "w1"}, {"studentId", "s1"},
                                {"evidenceId", view["uploaded"][0]["evidenceId"]}}}});
  ASSERT_TRUE(loaded.ok) << loaded;
  // The loaded bytes equal the PNG sent, compared in base64.
  EXPECT_EQ(loaded.value()["dataBase64"], base64_encode(png));
}

}  // namespace
}  // namespace quorvellin::testing
