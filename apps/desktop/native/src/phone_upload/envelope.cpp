/*
 * Opens and seals the phone upload envelope with OpenSSL's AES-256-GCM. gcm_context prepares a
 * cipher context for a 32-byte key and the given nonce. open_gcm feeds the fixed label as
 * associated data, decrypts, and checks the trailing tag. decrypt_upload_envelope splits off the
 * header, opens the rest, then parses the plaintext's magic, length, metadata JSON and image,
 * wiping the plaintext on every path. seal_upload_envelope and upload_plaintext build the same
 * layout in the other direction.
 */
#include "phone_upload/envelope.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>

namespace quorvellin::phone_upload {
namespace {

// Caps the metadata length that the plaintext declares; a declared length of 0 also fails, with
// the same "too large" text.
constexpr std::size_t kMaxMetadataBytes = 4096;
constexpr std::size_t kMaxDisplayNameBytes = 1024;

// Deleter for the cipher context, so it is freed on every return from gcm_context and from its
// callers.
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Zeroes a buffer when it leaves scope, whatever the path.
class Wiped {
 public:
  // Holds only a reference, so the buffer must outlive this guard. The wipe covers the buffer's
  // size at destruction, not anything copied out of it earlier.
  explicit Wiped(std::string& buffer) : buffer_(buffer) {}
  ~Wiped() { OPENSSL_cleanse(buffer_.data(), buffer_.size()); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;

 private:
  std::string& buffer_;
};

// The cipher is chosen first with no key, then the IV length is set to the nonce's size, and only
// then are key and nonce given, because the IV length must be set before the nonce. A key that is
// not 32 bytes fails before the cipher is set up.
Result<CipherContext> gcm_context(std::span<const unsigned char> key, std::string_view nonce, bool encrypt) {
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx || key.size() != kKeyBytes) return fail("AES-GCM key is invalid");
  const auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  if (init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      init(ctx.get(), nullptr, nullptr, key.data(), bytes(nonce)) != 1) {
    return fail("AES-GCM key is invalid");
  }
  return ctx;
}

// Requires `sealed` to hold at least the 16-byte tag, which the caller checks. The last 16 bytes
// are the tag and the rest is ciphertext, so a 36-byte envelope leaves an empty ciphertext.
Result<std::string> open_gcm(std::span<const unsigned char> key, std::string_view nonce, std::string_view sealed) {
  constexpr std::string_view kAuthFailed = "AES-GCM authentication failed";
  auto ctx = QV_TRY(gcm_context(key, nonce, false));
  const std::string_view ciphertext = sealed.substr(0, sealed.size() - kTagBytes);
  std::string tag(sealed.substr(sealed.size() - kTagBytes));
  // Every byte is written by the decryption: no zero-fill first.
  std::string plaintext;
  plaintext.resize_and_overwrite(ciphertext.size(), [](char*, std::size_t size) { return size; });
  int length = 0;
  // The first update, with a null output, feeds the label as associated data. The tag must be set
  // before the final call, which is where GCM verifies it; that call writes no further bytes.
  bool ok = EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes(kEnvelopeLabel),
                              static_cast<int>(kEnvelopeLabel.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plaintext.data()), &length,
                              bytes(ciphertext), static_cast<int>(ciphertext.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1;
  int final_length = 0;
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plaintext.data()) + length,
                                 &final_length) == 1;
  // Every failure, whether a wrong key, an altered byte or a different label, answers the one
  // authentication text, and any bytes already decrypted are wiped.
  if (!ok) {
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    return fail(std::string(kAuthFailed));
  }
  return plaintext;
}

// The media type must start with "image/" and be 6 to 128 bytes long, so "image/" alone passes.
// The display name may be empty but may not exceed 1024 bytes.
bool metadata_within_contract(const EncryptedUploadMetadata& metadata) {
  return metadata.displayName.size() <= kMaxDisplayNameBytes && metadata.mediaType.size() >= 6 &&
         metadata.mediaType.size() <= 128 && metadata.mediaType.starts_with("image/");
}

}  // namespace

Result<OpenedUpload> decrypt_upload_envelope(std::span<const unsigned char> key, std::string_view envelope) {
  constexpr std::size_t kHeader = kEnvelopeMagic.size() + kNonceBytes;
  // The header is 8 + 12 = 20 bytes; with the tag, the shortest envelope accepted here is 36
  // bytes, and its empty plaintext then fails the plaintext check below.
  if (envelope.size() < kHeader + kTagBytes || !envelope.starts_with(kEnvelopeMagic)) {
    return fail("encrypted upload envelope is invalid");
  }
  std::string plaintext =
      QV_TRY(open_gcm(key, envelope.substr(kEnvelopeMagic.size(), kNonceBytes), envelope.substr(kHeader)));
  const Wiped wipe(plaintext);

  // The 12 bytes are the 8-byte magic followed by the 4-byte length.
  if (plaintext.size() < 12 || !std::string_view(plaintext).starts_with(kPlaintextMagic)) {
    return fail("encrypted upload plaintext is invalid");
  }
  const auto* length_bytes = bytes(plaintext) + 8;
  // The length is big-endian: bytes 00 00 01 2C give 300.
  const std::uint32_t length = (std::uint32_t{length_bytes[0]} << 24) | (std::uint32_t{length_bytes[1]} << 16) |
                               (std::uint32_t{length_bytes[2]} << 8) | std::uint32_t{length_bytes[3]};
  if (length == 0 || length > kMaxMetadataBytes) return fail("encrypted upload metadata is too large");
  if (plaintext.size() < 12 + std::size_t{length}) return fail("encrypted upload metadata is truncated");
  auto metadata = json::from_text<EncryptedUploadMetadata>(std::string_view(plaintext).substr(12, length));
  if (!metadata) return fail("encrypted upload metadata is invalid");
  if (!metadata_within_contract(*metadata)) return fail("encrypted upload metadata is outside the accepted contract");
  // Metadata that fills the plaintext exactly leaves no image and is refused.
  if (plaintext.size() == 12 + std::size_t{length}) return fail("encrypted upload image is empty");
  // The image is copied out before the guard wipes the plaintext; that copy is not wiped.
  return OpenedUpload{std::move(*metadata), plaintext.substr(12 + length)};
}

Result<std::string> seal_upload_envelope(std::span<const unsigned char> key, std::string_view nonce,
                                         std::string_view plaintext, std::string_view label) {
  auto ctx = QV_TRY(gcm_context(key, nonce, true));
  std::string envelope(kEnvelopeMagic);
  envelope += nonce;
  const std::size_t start = envelope.size();
  // GCM ciphertext is as long as the plaintext, so the buffer is sized for it plus the tag, which
  // is written straight after the ciphertext.
  envelope.resize(start + plaintext.size() + kTagBytes);
  auto* out = reinterpret_cast<unsigned char*>(envelope.data()) + start;
  int length = 0;
  int final_length = 0;
  if (EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes(label), static_cast<int>(label.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out, &length, bytes(plaintext), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + length, &final_length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), out + plaintext.size()) != 1) {
    return fail("AES-GCM encryption failed");
  }
  return envelope;
}

std::string upload_plaintext(std::string_view metadata_json, std::string_view image) {
  std::string plaintext(kPlaintextMagic);
  const auto length = static_cast<std::uint32_t>(metadata_json.size());
  // The length is written highest byte first, matching how decrypt reads it back at offset 8.
  for (int shift = 24; shift >= 0; shift -= 8) plaintext += static_cast<char>((length >> shift) & 0xff);
  plaintext += metadata_json;
  plaintext += image;
  return plaintext;
}

}  // namespace quorvellin::phone_upload
