#pragma once
// The application updater: fetches the update manifest from one HTTPS
// endpoint, offers an update only when its version is newer than ours in
// Semantic Versioning precedence and a package for this platform is listed,
// and downloads that package into a private file, keeping it only when its
// minisign signature verifies with the configured key.
//
// Manifest: {"version": SEMVER, "notes": TEXT|null, "publishedAt": RFC3339,
//            "packages": {"linux-x86_64": {"url": HTTPS-URL,
//                                          "signature": BASE64-OF-MINISIG-FILE}}}
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/http_routing.hpp"
#include "platform/update_install.hpp"

namespace quorvellin::platform {

inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
inline constexpr std::size_t kMaxManifestBytes = 1u << 20;
inline constexpr std::uint64_t kMaxPackageBytes = 512ull << 20;

struct UpdaterSettings {
  std::string current_version;
  // Base64 of a minisign public-key file.
  std::string public_key;
  std::string endpoint;
  std::chrono::seconds timeout{20};
  HttpRouting routes;
};

struct OfferedUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // the .minisig file's text
};

// -1, 0 or 1 by Semantic Versioning precedence; nothing when either is not a
// version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Whether the text parses as an absolute URL.
bool is_absolute_url(std::string_view text);

class Updater {
 public:
  // Fails when the key is not a minisign public key or the endpoint is not an
  // https URL.
  static Result<Updater> build(UpdaterSettings settings);

  // Nothing when nothing newer is offered.
  Result<std::optional<OfferedUpdate>> check() const;

  // Downloads the package into a new private file in `folder` and verifies
  // it. Answers the file, held from its making until the answer is dropped
  // (the caller removes it first); leaves nothing behind on failure. Stalled
  // transfers (below 1 byte/s for 60 s) are abandoned.
  Result<HeldPath> download(const OfferedUpdate& update, const std::filesystem::path& folder,
                                         std::string_view file_prefix) const;

 private:
  explicit Updater(UpdaterSettings settings, std::string public_key_text)
      : settings_(std::move(settings)), public_key_text_(std::move(public_key_text)) {}
  UpdaterSettings settings_;
  std::string public_key_text_;
};

}  // namespace quorvellin::platform
