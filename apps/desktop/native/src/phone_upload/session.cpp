/*
 * Keeps a phone upload session's shared state and ends it. Closing marks the state closed and
 * wipes its key and URL. Token checks succeed only while the key remains, so an upload that takes
 * the key ends every later check. Dropping the manager's entry closes the state and sends its
 * shutdown signal together. Expiry callbacks run on one lazily created asio thread, or on a test's
 * timer when one is set.
 */
#include "phone_upload/session.hpp"

#include <openssl/crypto.h>

#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "core/helpers.hpp"

namespace quorvellin::phone_upload {

PhoneUploadSessionState::~PhoneUploadSessionState() { close_upload_session(*this); }

std::optional<SessionKey> PhoneUploadSessionState::take_key() {
  std::lock_guard lock(session_key_mutex);
  auto key = std::exchange(session_key, std::nullopt);
  return key;
}

void PhoneUploadSessionState::wipe_url() {
  std::lock_guard lock(upload_url_mutex);
  OPENSSL_cleanse(upload_url.data(), upload_url.size());
  upload_url.clear();
  upload_url.shrink_to_fit();
}

std::vector<PhoneUploadedImage> PhoneUploadSessionState::uploaded_copy() {
  std::lock_guard lock(uploaded_mutex);
  return uploaded;
}

void close_upload_session(PhoneUploadSessionState& state) {
  // Set first, so checks that run while the key and URL are still being wiped already see the
  // session as closed.
  state.closed.exchange(true);
  {
    std::lock_guard lock(state.session_key_mutex);
    if (state.session_key) OPENSSL_cleanse(state.session_key->data(), state.session_key->size());
    state.session_key.reset();
  }
  state.wipe_url();
}

bool check_upload_token(PhoneUploadSessionState& state, std::string_view token) {
  if (state.expired()) {
    close_upload_session(state);
    return false;
  }
  if (state.closed.load()) return false;
  // The token is hashed and compared with CRYPTO_memcmp, so the time taken does not depend on
  // where the digests differ; a digest of another length is refused outright.
  const std::string digest = sha256_hex(token);
  if (digest.size() != state.token_digest.size() ||
      CRYPTO_memcmp(digest.data(), state.token_digest.data(), digest.size()) != 0) {
    return false;
  }
  std::lock_guard lock(state.session_key_mutex);
  // A matching token still fails once the key has been taken by an upload or wiped by closing.
  return state.session_key.has_value();
}

ShutdownSignal& ShutdownSignal::operator=(ShutdownSignal&& other) noexcept {
  if (this != &other) {
    send();
    stop_ = std::exchange(other.stop_, nullptr);
  }
  return *this;
}

void ShutdownSignal::send() {
  // Exchanging to null before calling makes sending idempotent: a second send, the destructor
  // after a send and a moved-from signal all do nothing.
  if (auto stop = std::exchange(stop_, nullptr)) stop();
}

ActivePhoneUploadSession::~ActivePhoneUploadSession() {
  if (state) close_upload_session(*state);
  shutdown_signal.send();
}

PhoneUploadSession upload_session_view(const ActivePhoneUploadSession& entry) {
  PhoneUploadSessionState& state = *entry.state;
  const bool expired = state.expired();
  if (expired) close_upload_session(state);
  PhoneUploadSession view;
  view.uploaded = state.uploaded_copy();
  // An uploaded image makes the status complete even after expiry or closing, and expiry outranks
  // revocation.
  if (!view.uploaded.empty()) {
    view.status = "complete";
  } else if (expired) {
    view.status = "expired";
  } else if (state.closed.load()) {
    view.status = "revoked";
  } else {
    view.status = "active";
  }
  view.sessionId = entry.session_id;
  view.expiresAt = entry.expires_at;
  {
    std::lock_guard lock(state.upload_url_mutex);
    view.uploadUrl = state.upload_url;
  }
  view.maxUploads = 1;
  view.uploadedCount = view.uploaded.size();
  return view;
}

// One timer thread for all sessions of the process, started with the first.
class ExpiryTimers {
 public:
  // The work guard keeps run() from returning while no timer is pending; io_ and guard_ are
  // declared before thread_, so both exist when the thread starts.
  ExpiryTimers() : thread_([this] { io_.run(); }) {}
  ~ExpiryTimers() {
    guard_.reset();
    io_.stop();
    thread_.join();
  }

  void schedule(std::chrono::steady_clock::duration after, std::function<void()> expire) {
    auto timer = std::make_shared<asio::steady_timer>(io_, after);
    timer->async_wait([timer, expire = std::move(expire)](const std::error_code& error) {
      // A cancelled or aborted wait does not run the expiry.
      if (!error) expire();
    });
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io_);
  std::thread thread_;
};

PhoneUploadManager::PhoneUploadManager() = default;

PhoneUploadManager::~PhoneUploadManager() {
  {
    std::lock_guard lock(mutex);
    current.reset();
  }
  timers_.reset();
}

void PhoneUploadManager::schedule_expiry(std::chrono::steady_clock::duration after, std::function<void()> expire) {
  // When a test's timer is set, it replaces the thread entirely and no thread is ever created.
  if (expiry_timer) return expiry_timer(after, std::move(expire));
  std::lock_guard lock(mutex);
  if (!timers_) timers_ = std::make_unique<ExpiryTimers>();
  timers_->schedule(after, std::move(expire));
}

Status end_current_upload_session(PhoneUploadManager& manager) {
  std::optional<ActivePhoneUploadSession> ended;
  {
    std::lock_guard lock(manager.mutex);
    ended = std::exchange(manager.current, std::nullopt);
    // Closing and signalling happen under the lock, as the entry leaves.
    ended.reset();
  }
  return {};
}

}  // namespace quorvellin::phone_upload
