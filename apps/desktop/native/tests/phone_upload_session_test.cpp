// The session state against an injected monotonic clock: token checks, the
// status rule, closing and what ending an entry does.
#include <gtest/gtest.h>

#include "core/helpers.hpp"
#include "phone_upload/session.hpp"

namespace quorvellin::phone_upload {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

// Fixture around one ActivePhoneUploadSession whose state reads time from the fixture's `now`
// field, so tests move time by adding to `now` instead of sleeping.
class SessionState : public ::testing::Test {
 protected:
  // Builds a live session: the state keeps the SHA-256 hex of "token" rather than the token, the
  // deadline is `now` plus kSessionLifetime, and a SessionKey is present, which token checks need.
  void SetUp() override {
    entry.session_id = "phone-upload-0123456789abcdef01234567";
    entry.expires_at = "2026-01-01T00:10:00Z";
    entry.state = std::make_shared<PhoneUploadSessionState>();
    auto& state = *entry.state;
    state.token_digest = sha256_hex("token");
    // Captures `this`, so every later change to `now` is seen by the state; the lambda is only
    // valid while the fixture lives.
    state.now = [this] { return now; };
    state.deadline = now + kSessionLifetime;
    state.upload_url = "http://192.168.50.2:1/u/token#key=k";
    state.session_key = SessionKey{};
  }
  PhoneUploadSessionState& state() { return *entry.state; }
  // Adds one uploaded record while holding uploaded_mutex, the lock taken around the uploaded
  // list.
  void store_image() {
    std::lock_guard lock(state().uploaded_mutex);
    state().uploaded.push_back({"evidence-1", "a.png", "image/png", 3, "t"});
  }

  // Starts 1000 s after the steady clock's epoch; only differences from this base matter.
  steady_clock::time_point now = steady_clock::time_point(seconds(1000));
  ActivePhoneUploadSession entry;
};

// A fresh session with no uploads gives status "active", the stored URL, maxUploads 1,
// uploadedCount 0 and an empty list, in exactly this key order.
TEST_F(SessionState, FreshViewIsActive) {
  const auto view = upload_session_view(entry);
  EXPECT_EQ(json::to_text(view),
            R"({"sessionId":"phone-upload-0123456789abcdef01234567","uploadUrl":"http://192.168.50.2:1/u/token#key=k",)"
            R"("expiresAt":"2026-01-01T00:10:00Z","status":"active","maxUploads":1,"uploadedCount":0,"uploaded":[]})");
}

// Only the exact token passes; after take_key removes the key, even the right token is refused.
TEST_F(SessionState, TokenChecks) {
  EXPECT_TRUE(check_upload_token(state(), "token"));
  EXPECT_FALSE(check_upload_token(state(), "tokem"));
  EXPECT_FALSE(check_upload_token(state(), ""));
  state().take_key();
  EXPECT_FALSE(check_upload_token(state(), "token")) << "a session without its key";
  EXPECT_FALSE(state().closed.load()) << "a refused token changes nothing";
}

// One second before the deadline the token still passes; at the deadline itself the check fails,
// and that failing check is what closes the state, drops the key and blanks the URL in the view.
TEST_F(SessionState, TheDeadlineClosesOnTheFirstLook) {
  now += kSessionLifetime - seconds(1);
  EXPECT_TRUE(check_upload_token(state(), "token"));
  now += seconds(1);
  EXPECT_FALSE(check_upload_token(state(), "token"));
  EXPECT_TRUE(state().closed.load());
  EXPECT_FALSE(state().session_key.has_value());
  const auto view = upload_session_view(entry);
  EXPECT_EQ(view.status, "expired");
  EXPECT_EQ(view.uploadUrl, "");
}

// Status precedence, traced: closed with no image and before the deadline gives revoked, the same
// past the deadline gives expired, and one stored image gives complete even past the deadline.
TEST_F(SessionState, StatusRule) {
  state().take_key();
  state().closed = true;
  EXPECT_EQ(upload_session_view(entry).status, "revoked") << "consumed without an image";
  now += kSessionLifetime;
  EXPECT_EQ(upload_session_view(entry).status, "expired");
  store_image();
  const auto view = upload_session_view(entry);
  EXPECT_EQ(view.status, "complete") << "complete wins over expired";
  EXPECT_EQ(view.uploadedCount, 1u);
  EXPECT_EQ(json::to_text(view.uploaded[0]),
            R"({"evidenceId":"evidence-1","displayName":"a.png","mediaType":"image/png","byteLength":3,"uploadedAt":"t"})");
}

// A second close changes nothing; the view reads revoked because the deadline has not passed.
TEST_F(SessionState, ClosingTwiceLeavesItClosedWithoutSecrets) {
  close_upload_session(state());
  close_upload_session(state());
  EXPECT_TRUE(state().closed.load());
  EXPECT_FALSE(state().session_key.has_value());
  EXPECT_EQ(state().upload_url, "");
  EXPECT_EQ(upload_session_view(entry).status, "revoked");
}

// Sets no `now` function and uses the real steady clock; a full kSessionLifetime ahead keeps the
// state from expiring during the test.
TEST(PhoneUploadManager, EndingTheEntryClosesItsStateAndSignalsItsServer) {
  PhoneUploadManager manager;
  int stops = 0;
  auto state = std::make_shared<PhoneUploadSessionState>();
  state->session_key = SessionKey{};
  state->upload_url = "http://x";
  state->deadline = steady_clock::now() + kSessionLifetime;
  manager.current.emplace();
  manager.current->state = state;
  // Counts calls of the shutdown callback so the test can require exactly one.
  manager.current->shutdown_signal = ShutdownSignal([&] { ++stops; });
  // Ending drops manager.current, fires the signal and closes the shared state, which the test
  // still reaches through its own shared_ptr.
  ASSERT_TRUE(end_current_upload_session(manager));
  EXPECT_FALSE(manager.current.has_value());
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(state->closed.load());
  EXPECT_FALSE(state->session_key.has_value());
  EXPECT_EQ(state->upload_url, "");
  // With no current entry, ending still reports success and fires no signal.
  EXPECT_TRUE(end_current_upload_session(manager)) << "no entry is fine";
}

}  // namespace
}  // namespace quorvellin::phone_upload
