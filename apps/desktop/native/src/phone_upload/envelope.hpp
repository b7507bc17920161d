#pragma once
// The upload envelope a phone page sends: "QVUPGCM1", a 12-byte nonce, then
// the AES-256-GCM ciphertext with its 16-byte tag. The plaintext is
// "QVUPIMG1", a big-endian 32-bit metadata length, the metadata JSON and the
// image's bytes. Pure: no session, file or clock.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "core/result.hpp"

namespace quorvellin::phone_upload {

// The associated data of every envelope, held by the page too; never sent.
inline constexpr std::string_view kEnvelopeLabel = "quorvellin-phone-upload-v1";
inline constexpr std::string_view kEnvelopeMagic = "QVUPGCM1";
inline constexpr std::string_view kPlaintextMagic = "QVUPIMG1";
inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;

struct EncryptedUploadMetadata {
  std::string displayName;
  std::string mediaType;
};

struct OpenedUpload {
  EncryptedUploadMetadata metadata;
  std::string image;
};

// Fails with the text of the first check that fails; the decrypted
// plaintext is wiped on every path.
Result<OpenedUpload> decrypt_upload_envelope(std::span<const unsigned char> key, std::string_view envelope);

// The envelope a page would send (tests and the benchmark build theirs with it).
Result<std::string> seal_upload_envelope(std::span<const unsigned char> key, std::string_view nonce,
                                         std::string_view plaintext, std::string_view label = kEnvelopeLabel);

// "QVUPIMG1", the length, the metadata and the image.
std::string upload_plaintext(std::string_view metadata_json, std::string_view image);

}  // namespace quorvellin::phone_upload

template <>
struct quorvellin::json::Record<quorvellin::phone_upload::EncryptedUploadMetadata> {
  using T = quorvellin::phone_upload::EncryptedUploadMetadata;
  static constexpr std::string_view name = "EncryptedUploadMetadata";
  static constexpr auto members =
      std::tuple{required("displayName", &T::displayName), required("mediaType", &T::mediaType)};
};
