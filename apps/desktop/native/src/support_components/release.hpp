#pragma once
// The official support component compiled into the program: its release
// record with the payload bytes, the trusted component key and the signature
// domain. The build signs the payload (cmake/knowledge_packs.cmake); the
// definitions are generated.
#include <string>
#include <string_view>

namespace quorvellin::support_components {

inline constexpr std::string_view kOfficialComponentId = "learning-methods-core";

struct OfficialComponentRelease {
  std::string componentId;
  std::string displayName;
  std::string version;
  std::string kind;
  std::string fileName;
  std::string sha256;
  std::string permissions;
  std::string signatureBase64url;
  std::string payload;
};

const OfficialComponentRelease& official_release();
// 43 base64url characters of the component's Ed25519 public key.
std::string_view component_public_key();
// First line of every signed component text (12 characters).
std::string_view component_signature_domain();

}  // namespace quorvellin::support_components
