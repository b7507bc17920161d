// The phone upload commands. Starting a session ends the current one first,
// draws the token and key, chooses the address for the link, opens the
// session's server on exactly that address and stores the new entry.
#include "phone_upload/commands.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/helpers.hpp"
#include "evidence/student_target.hpp"
#include "phone_upload/loading.hpp"
#include "phone_upload/requests.hpp"
#include "phone_upload/server.hpp"
#include "phone_upload/session.hpp"
#include "platform/network_adapters.hpp"
#include "shell/app_context.hpp"
#include "shell/command_table.hpp"

// Uses the evidence area's student lookup (evidence/student_target.hpp).
namespace quorvellin::phone_upload {
namespace {

using shell::AppContext;
using shell::CommandArgs;
using shell::CommandMode;

// Session ids are this prefix plus the first 24 hex characters of the token's SHA-256, giving 13 +
// 24 = 37 characters. Status, cancel and loading compare ids by exact equality.
constexpr std::string_view kSessionPrefix = "phone-upload-";

// Two fresh 32-byte secrets, the token already as text.
struct Secrets {
  // The base64url text of 32 random bytes. It goes into the link's path, and only its digest is
  // kept in the session state.
  std::string token;
  // The session's AES-256 key, drawn straight into this array; the caller wipes it once it has
  // been copied into the state.
  SessionKey key{};
};

// Draws the token and then the key from OpenSSL's generator; if either draw fails, no secret is
// returned. The raw token bytes are wiped as soon as their text exists.
Result<Secrets> draw_secrets() {
  std::array<unsigned char, 32> token{};
  Secrets secrets;
  if (RAND_bytes(token.data(), static_cast<int>(token.size())) != 1 ||
      RAND_bytes(secrets.key.data(), static_cast<int>(secrets.key.size())) != 1) {
    return fail("无法生成手机上传密钥");
  }
  secrets.token = base64url_encode(std::string_view(reinterpret_cast<const char*>(token.data()), token.size()));
  OPENSSL_cleanse(token.data(), token.size());
  return secrets;
}

// The old session is ended before anything else. The student folder is located, and created if
// needed, before secrets are drawn. The server is bound before the link is built, because the link
// needs its port. Any failing step returns early.
Result<PhoneUploadSession> start_phone_upload_session(AppContext& app, const StartPhoneUploadSessionRequest& request) {
  QV_CHECK(validate_identifier(request.workspaceId, "workspace id"));
  QV_CHECK(validate_identifier(request.studentId, "student id"));
  PhoneUploadManager& manager = app.state<PhoneUploadManager>();
  QV_CHECK(end_current_upload_session(manager));

  const auto student_directory = QV_TRY(evidence::locate_student_folder(
      app, request.workspaceId, request.studentId,
      {"请先设置本地学习空间，再使用手机上传", "当前学生学习空间不存在", "本地学习空间当前不可用，请重新选择位置"},
      evidence::TreeCreation::Create));

  Secrets secrets = QV_TRY(draw_secrets());
  const std::string token_digest = sha256_hex(secrets.token);
  // Deriving the id from the digest rather than from the token keeps the token out of every id
  // handed to the app.
  const std::string session_id = std::string(kSessionPrefix) + token_digest.substr(0, 24);

  auto state = std::make_shared<PhoneUploadSessionState>();
  state->token_digest = token_digest;
  state->workspace_id = request.workspaceId;
  state->student_id = request.studentId;
  state->student_directory = student_directory;
  state->database = app.database;
  state->now = manager.clock;
  state->session_key = secrets.key;
  // The copy in the state is the one the server uses; this wipes the copy left in the local
  // secrets.
  OPENSSL_cleanse(secrets.key.data(), secrets.key.size());

  // The expiry text shown to the app comes from clock_now(), while the deadline below uses the
  // manager's own clock; both add the same lifetime.
  const std::string expires_at = QV_TRY(format_rfc3339(
      clock_now() + std::chrono::duration_cast<std::chrono::nanoseconds>(manager.lifetime)));
  // The server listens only on the address the link names; nothing after
  // binding can fail, so no socket is left behind.
  const std::string address = QV_TRY(platform::find_lan_address());
  const auto server = QV_TRY(UploadServer::bind(address, state, embedded_upload_pages()));

  std::string key_text = base64url_encode(
      std::string_view(reinterpret_cast<const char*>(state->session_key->data()), state->session_key->size()));
  // The key rides in the fragment after '#', which browsers do not send in requests. The page
  // holds the key, while the server only ever sees the token in the path.
  state->upload_url = fmt::format("http://{}:{}/u/{}#key={}", address, server->port(), secrets.token, key_text);
  OPENSSL_cleanse(key_text.data(), key_text.size());
  // Both local texts are wiped; the full link, with token and key, remains only in
  // state->upload_url.
  OPENSSL_cleanse(secrets.token.data(), secrets.token.size());

  state->deadline = manager.clock() + manager.lifetime;

  // start() returns only once the listening loop is running or has already ended, so a stop from
  // the expiry task or from the entry is not lost.
  server->start();
  // Weak references let the expiry task and the entry stop the server without keeping it alive.
  // The listening thread holds its own strong reference until its loop returns.
  const std::weak_ptr<UploadServer> weak_server = server;
  // After the lifetime, the session state is closed and the server stopped. The state is captured
  // strongly, so it outlives the entry.
  manager.schedule_expiry(manager.lifetime, [state, weak_server] {
    close_upload_session(*state);
    if (const auto running = weak_server.lock()) running->stop();
  });

  ActivePhoneUploadSession entry;
  entry.shutdown_signal = ShutdownSignal([weak_server] {
    if (const auto running = weak_server.lock()) running->stop();
  });
  entry.session_id = session_id;
  entry.expires_at = expires_at;
  entry.state = state;
  // The answer is built from the entry before the lock is taken.
  PhoneUploadSession answer = upload_session_view(entry);

  std::lock_guard lock(manager.mutex);
  // An entry a concurrent start stored is ended here, its server stopped.
  manager.current.reset();
  manager.current.emplace(std::move(entry));
  return answer;
}

// Reads under the manager's lock, so a concurrent start or cancel cannot swap the entry during the
// read.
Result<PhoneUploadSession> phone_upload_session_status(AppContext& app, const PhoneUploadSessionRequest& request) {
  PhoneUploadManager& manager = app.state<PhoneUploadManager>();
  std::lock_guard lock(manager.mutex);
  if (!manager.current || manager.current->session_id != request.sessionId) {
    return fail(std::string(kSessionEndedText));
  }
  return upload_session_view(*manager.current);
}

// Does nothing when the id is not the current one, so repeating a cancel gives the same outcome.
void cancel_phone_upload_session(AppContext& app, const PhoneUploadSessionRequest& request) {
  PhoneUploadManager& manager = app.state<PhoneUploadManager>();
  std::lock_guard lock(manager.mutex);
  if (manager.current && manager.current->session_id == request.sessionId) manager.current.reset();
}

// Wraps a handler that takes the parsed "request" argument. A missing or malformed argument, or a
// failing body, returns its failure; a success is returned as JSON text.
template <class Request, class Body>
void add_request_command(shell::CommandTable& table, const char* name, CommandMode mode, Body body) {
  table.add(name, mode, [body](const CommandArgs& args, AppContext& app) -> Result<std::string> {
    auto request = QV_TRY(args.get<Request>("request"));
    return json::to_text(QV_TRY(body(app, request)));
  });
}

}  // namespace

void register_phone_upload_commands(shell::CommandTable& table) {
  add_request_command<StartPhoneUploadSessionRequest>(table, "start_phone_upload_session", CommandMode::Async,
                                                      start_phone_upload_session);
  add_request_command<LoadPhoneUploadedImageRequest>(table, "load_phone_uploaded_image", CommandMode::Async,
                                                     load_phone_uploaded_image);
  add_request_command<PhoneUploadSessionRequest>(table, "phone_upload_session_status", CommandMode::Sync,
                                                 phone_upload_session_status);
  table.add("cancel_phone_upload_session", CommandMode::Sync,
            [](const CommandArgs& args, AppContext& app) -> Result<std::string> {
              const auto request = QV_TRY(args.get<PhoneUploadSessionRequest>("request"));
              cancel_phone_upload_session(app, request);
              // Cancel has no result, so the command answers the JSON literal null.
              return std::string("null");
            });
}

}  // namespace quorvellin::phone_upload
