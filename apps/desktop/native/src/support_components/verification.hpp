#pragma once
// Checks of the official support component: the release's signature, payload
// checksum and contract, the health of a payload's bytes, and the manifest
// that installation stores. Pure functions of their inputs.
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "core/result.hpp"
#include "support_components/release.hpp"

namespace quorvellin::support_components {

// Installed payloads are read up to this size; a longer file cannot match.
inline constexpr std::uint64_t kMaxComponentPayloadBytes = 5 * 1024 * 1024;

struct SupportComponentManifest {
  std::uint8_t schemaVersion = 1;
  std::string componentId;
  std::string displayName;
  std::string version;
  std::string kind;
  std::string fileName;
  std::string sha256;
  std::string permissions;
  std::string signatureBase64url;
  std::string trust;
};

// The manifest stored for a release installed from the compiled-in copy.
SupportComponentManifest manifest_of(const OfficialComponentRelease& release);

// The domain and the six signed members, one per line.
std::string component_signed_text(const OfficialComponentRelease& release);

// Signature under `public_key` (base64url), then payload checksum, then contract.
Status verify_component_signature(const OfficialComponentRelease& release, std::string_view public_key);
Status check_component_manifest_contract(const OfficialComponentRelease& release);
// The payload text, trimmed, when the bytes are a healthy payload of `kind`.
Result<std::string> check_component_payload(std::string_view kind, std::string_view bytes);

}  // namespace quorvellin::support_components

template <>
struct quorvellin::json::Record<quorvellin::support_components::SupportComponentManifest> {
  using T = quorvellin::support_components::SupportComponentManifest;
  static constexpr std::string_view name = "SupportComponentManifest";
  static constexpr auto members = std::tuple{
      required("schemaVersion", &T::schemaVersion), required("componentId", &T::componentId),
      required("displayName", &T::displayName),     required("version", &T::version),
      required("kind", &T::kind),                   required("fileName", &T::fileName),
      required("sha256", &T::sha256),               required("permissions", &T::permissions),
      required("signatureBase64url", &T::signatureBase64url), required("trust", &T::trust)};
};
