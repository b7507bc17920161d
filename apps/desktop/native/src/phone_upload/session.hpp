#pragma once
// One phone upload session at a time: the manager (the shell's managed
// state) holds the current entry; the entry's state is shared by the
// session's HTTP server, its expiry timer and the commands. Lock order: the
// manager's lock before any lock of a state; inside a state `session_key`
// before `upload_url`; `uploaded` is never held with another.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"

namespace quorvellin::db {
class Pool;
}

namespace quorvellin::phone_upload {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
inline constexpr std::chrono::seconds kSessionLifetime{600};
inline constexpr std::string_view kSessionEndedText = "手机上传会话已结束";

struct PhoneUploadedImage {
  std::string evidenceId;
  std::string displayName;
  std::string mediaType;
  std::uint64_t byteLength = 0;
  std::string uploadedAt;
};

struct PhoneUploadSession {
  std::string sessionId;
  std::string uploadUrl;
  std::string expiresAt;
  std::string status;  // "active", "revoked", "expired", "complete"
  std::uint64_t maxUploads = 1;
  std::uint64_t uploadedCount = 0;
  std::vector<PhoneUploadedImage> uploaded;
};

using SessionKey = std::array<unsigned char, 32>;

struct PhoneUploadSessionState {
  std::string token_digest;
  std::string workspace_id;
  std::string student_id;
  std::filesystem::path student_directory;
  std::chrono::steady_clock::time_point deadline;
  std::shared_ptr<db::Pool> database;
  MonotonicClock now = [] { return std::chrono::steady_clock::now(); };

  std::mutex upload_url_mutex;
  std::string upload_url;
  std::mutex upload_lock;  // held for the whole of one upload attempt
  std::mutex uploaded_mutex;
  std::vector<PhoneUploadedImage> uploaded;
  std::mutex session_key_mutex;
  std::optional<SessionKey> session_key;
  std::atomic<bool> closed{false};

  ~PhoneUploadSessionState();

  // Takes the key out (the session has no key afterwards).
  std::optional<SessionKey> take_key();
  // Overwrites the URL with zeros and empties it.
  void wipe_url();
  std::vector<PhoneUploadedImage> uploaded_copy();
  bool expired() const { return now() >= deadline; }
};

// Marks the state closed and wipes its key and URL. Harmless twice.
void close_upload_session(PhoneUploadSessionState& state);

// Whether a request presenting `token` may use the session; closes it once
// its deadline has passed.
bool check_upload_token(PhoneUploadSessionState& state, std::string_view token);

// What ends a session's server: sending, or destroying it unsent.
class ShutdownSignal {
 public:
  ShutdownSignal() = default;
  explicit ShutdownSignal(std::function<void()> stop) : stop_(std::move(stop)) {}
  ~ShutdownSignal() { send(); }
  ShutdownSignal(ShutdownSignal&& other) noexcept : stop_(std::exchange(other.stop_, nullptr)) {}
  ShutdownSignal& operator=(ShutdownSignal&& other) noexcept;
  ShutdownSignal(const ShutdownSignal&) = delete;
  ShutdownSignal& operator=(const ShutdownSignal&) = delete;
  void send();

 private:
  std::function<void()> stop_;
};

// The manager's entry. Leaving the manager closes its state and stops its
// server at once, so no key and no listening socket outlive the entry.
struct ActivePhoneUploadSession {
  ShutdownSignal shutdown_signal;
  std::string session_id;
  std::string expires_at;
  std::shared_ptr<PhoneUploadSessionState> state;

  ActivePhoneUploadSession() = default;
  ActivePhoneUploadSession(ActivePhoneUploadSession&&) = default;
  ActivePhoneUploadSession& operator=(ActivePhoneUploadSession&&) = default;
  ~ActivePhoneUploadSession();
};

// The session answer of an entry; closes the state first when it has expired.
PhoneUploadSession upload_session_view(const ActivePhoneUploadSession& entry);

class ExpiryTimers;

class PhoneUploadManager {
 public:
  PhoneUploadManager();
  ~PhoneUploadManager();
  PhoneUploadManager(const PhoneUploadManager&) = delete;
  PhoneUploadManager& operator=(const PhoneUploadManager&) = delete;

  std::mutex mutex;
  std::optional<ActivePhoneUploadSession> current;  // guarded by `mutex`

  // How long a new session stays open and the clock its deadline is read
  // against; tests shorten or replace them.
  std::chrono::steady_clock::duration lifetime = kSessionLifetime;
  MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };

  // Runs `expire` once `lifetime` has passed, on the manager's timer thread.
  void schedule_expiry(std::chrono::steady_clock::duration after, std::function<void()> expire);
  // Takes the place of the timer thread when set: a test on a clock of its
  // own runs the expiry itself once it has moved that clock on.
  std::function<void(std::chrono::steady_clock::duration, std::function<void()>)> expiry_timer;

 private:
  std::unique_ptr<ExpiryTimers> timers_;
};

// Takes the current entry out, closing its state and stopping its server.
Status end_current_upload_session(PhoneUploadManager& manager);

}  // namespace quorvellin::phone_upload

template <>
struct quorvellin::json::Record<quorvellin::phone_upload::PhoneUploadedImage> {
  using T = quorvellin::phone_upload::PhoneUploadedImage;
  static constexpr std::string_view name = "PhoneUploadedImage";
  static constexpr auto members =
      std::tuple{required("evidenceId", &T::evidenceId), required("displayName", &T::displayName),
                 required("mediaType", &T::mediaType), required("byteLength", &T::byteLength),
                 required("uploadedAt", &T::uploadedAt)};
};

template <>
struct quorvellin::json::Record<quorvellin::phone_upload::PhoneUploadSession> {
  using T = quorvellin::phone_upload::PhoneUploadSession;
  static constexpr std::string_view name = "PhoneUploadSession";
  static constexpr auto members =
      std::tuple{required("sessionId", &T::sessionId),         required("uploadUrl", &T::uploadUrl),
                 required("expiresAt", &T::expiresAt),         required("status", &T::status),
                 required("maxUploads", &T::maxUploads),       required("uploadedCount", &T::uploadedCount),
                 required("uploaded", &T::uploaded)};
};
