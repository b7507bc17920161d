/*
 * Handles the single upload a session allows. The handler checks the token, then checks again
 * under the session's upload lock so that concurrent requests take turns. The first attempt to
 * find a key takes it and wipes the URL, and from then on the session is closed whatever the
 * outcome. The envelope is decrypted with that key, and the detected image type must match the
 * type the phone declared. The file is then published into the student's folder, recorded in
 * evidence_imports and listed in the session before a 201 receipt is returned.
 */
#include "phone_upload/upload.hpp"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include "core/helpers.hpp"
#include "core/unicode.hpp"
#include "db/pool.hpp"
#include "evidence/image_type.hpp"
#include "evidence/import_core.hpp"
#include "evidence/publish.hpp"
#include "phone_upload/envelope.hpp"

// Uses the evidence area's type detection, id rule, file publishing and
// Windows-path name splitter (evidence/*.hpp).
namespace quorvellin::phone_upload {
namespace {

UploadAnswer refuse(int status, std::string_view code) { return {status, upload_error_body(code)}; }

// Sets `closed` and wipes the key copy however the consumed attempt ends.
class ConsumedAttempt {
 public:
  // Holds its own copy of the key, so the caller can wipe the copy it took straight away.
  ConsumedAttempt(PhoneUploadSessionState& state, SessionKey key) : state_(state), key_(key) {}
  ~ConsumedAttempt() {
    OPENSSL_cleanse(key_.data(), key_.size());
    // Closing here rather than in the handler covers every early return in consume, including
    // failed decryption or storage.
    state_.closed.store(true);
  }
  ConsumedAttempt(const ConsumedAttempt&) = delete;
  ConsumedAttempt& operator=(const ConsumedAttempt&) = delete;
  const SessionKey& key() const { return key_; }

 private:
  PhoneUploadSessionState& state_;
  SessionKey key_;
};

Result<PhoneUploadedImage> store_upload(PhoneUploadSessionState& state, const evidence::ImageType& type,
                                        std::string_view image, std::string display_name) {
  const std::string digest = sha256_hex(image);
  // The id derives from the workspace, the student and the image's SHA-256, so the same image for
  // the same student gets the same id.
  const std::string id = evidence::evidence_id(state.workspace_id, state.student_id, digest);
  const auto published =
      QV_TRY(evidence::publish_evidence_file(state.student_directory, kPhoneUploadFolder, image, digest, type.extension));
  const std::string uploaded_at = QV_TRY(now_rfc3339());
  if (!state.database) return fail("database is unavailable");
  // On a conflict, an existing row keeps everything except its display name.
  QV_CHECK(state.database->execute(
      "INSERT INTO evidence_imports\n"
      "         (id, workspace_id, student_id, display_name, media_type, sha256, byte_length, stored_rel_path, "
      "imported_at)\n"
      "         VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
      "         ON CONFLICT DO UPDATE SET display_name = excluded.display_name",
      id, state.workspace_id, state.student_id, display_name, std::string(type.media_type), digest,
      static_cast<std::int64_t>(image.size()), published.relative_path, uploaded_at));
  return PhoneUploadedImage{id, std::move(display_name), std::string(type.media_type), image.size(), uploaded_at};
}

std::string receipt_body(const PhoneUploadedImage& file, std::size_t held_before) {
  // Members sorted by name, the file's too: the default JSON object keeps them so.
  const json::Value answer = {{"file",
                               {{"byteLength", file.byteLength},
                                {"displayName", file.displayName},
                                {"evidenceId", file.evidenceId},
                                {"mediaType", file.mediaType},
                                {"uploadedAt", file.uploadedAt}}},
                              {"maxUploads", 1},
                              {"status", "received"},
                              {"uploadedCount", held_before + 1}};
  return json::dump(answer);
}

UploadAnswer consume(PhoneUploadSessionState& state, const ConsumedAttempt& attempt,
                     std::optional<std::string_view> content_type, std::string_view body, std::size_t held_before) {
  // The comparison is between optionals, so a missing Content-Type header is refused just like a
  // wrong one.
  if (content_type != std::optional<std::string_view>("application/octet-stream")) {
    return refuse(415, "encrypted_payload_required");
  }
  if (body.empty() || body.size() > kMaxEnvelopeBytes) return refuse(413, "invalid_encrypted_size");
  auto opened = decrypt_upload_envelope(attempt.key(), body);
  if (!opened) return refuse(400, "invalid_encrypted_payload");
  // Wipes the decrypted image on every return below, including after a successful store.
  const struct WipeImage {
    std::string& image;
    ~WipeImage() { OPENSSL_cleanse(image.data(), image.size()); }
  } wipe{opened->image};
  const std::string_view image = opened->image;
  if (image.empty() || image.size() > kMaxImageBytes) return refuse(413, "invalid_image_size");
  const auto type = evidence::detect_image_type(image);
  if (!type) return refuse(415, "unsupported_image");
  // For example, a PNG declared as image/jpeg is refused even though PNG is a supported type.
  if (type->media_type != opened->metadata.mediaType) return refuse(415, "media_type_mismatch");
  auto stored = store_upload(state, *type, image, upload_display_name(opened->metadata.displayName, type->extension));
  if (!stored) return refuse(500, "storage_failed");
  {
    std::lock_guard lock(state.uploaded_mutex);
    state.uploaded.push_back(*stored);
  }
  // held_before is always 0 here because the handler refuses when anything is held, so the receipt
  // reports uploadedCount 1.
  return {201, receipt_body(*stored, held_before)};
}

}  // namespace

std::string upload_error_body(std::string_view code) { return json::dump(json::Value{{"error", code}}); }

std::string phone_upload_stored_path(std::string_view file_name) {
  return fmt::format("{}/{}/{}", evidence::kInboxFolder, kPhoneUploadFolder, file_name);
}

std::string upload_display_name(std::string_view display_name, std::string_view extension) {
  std::string name;
  if (const auto last = evidence::windows_file_name(display_name)) {
    name = std::string(*last);
    evidence::keep_first_scalars(name, 200);
  }
  // A name that is empty, or only white space after the cut, falls back to the fixed name with the
  // detected extension.
  if (unicode::trim_white_space(name).empty()) return fmt::format("手机上传图片.{}", extension);
  return name;
}

UploadAnswer handle_phone_upload(PhoneUploadSessionState& state, std::string_view token,
                                 std::optional<std::string_view> content_type, std::string_view body) {
  if (!check_upload_token(state, token)) return refuse(410, "session_expired");
  const std::lock_guard attempt_lock(state.upload_lock);
  // The second check runs under the lock because an attempt that held the lock earlier may have
  // taken the key or closed the session in the meantime.
  if (!check_upload_token(state, token)) return refuse(410, "session_expired");
  std::size_t held = 0;
  {
    std::lock_guard lock(state.uploaded_mutex);
    held = state.uploaded.size();
  }
  if (held > 0) return refuse(409, "upload_limit_reached");
  auto key = state.take_key();
  // The URL is wiped as soon as a key is asked for, whether or not one was there.
  state.wipe_url();
  if (!key) return refuse(410, "session_consumed");
  const ConsumedAttempt attempt(state, *key);
  // Only the attempt's copy of the key remains; the optional's copy is wiped now.
  OPENSSL_cleanse(key->data(), key->size());
  return consume(state, attempt, content_type, body, held);
}

}  // namespace quorvellin::phone_upload
