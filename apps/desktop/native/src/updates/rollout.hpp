#pragma once
// The compiled-in update configuration and the two rules of the staged
// rollout: the marker on the first line of the release notes, and the stable
// per-installation bucket.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/record.hpp"
#include "core/result.hpp"

namespace quorvellin::updates {

struct UpdateConfiguration {
  std::string public_key;
  std::string endpoint;
};

// The key (base64 of a minisign public-key file) and endpoint compiled in;
// in validation mode QUORVELLIN_VALIDATION_UPDATE_PUBLIC_KEY, when present
// (even empty), replaces the key.
UpdateConfiguration compiled_update_configuration(bool validation_mode);

// Both trimmed; fails with "signed update public key is not configured" or
// "signed HTTPS update endpoint is not configured".
Result<UpdateConfiguration> update_configuration(const UpdateConfiguration& compiled);

struct RolloutNotes {
  std::uint8_t percentage = 100;
  std::optional<std::string> notes;
};
RolloutNotes parse_rollout_percentage(const std::optional<std::string>& notes);

bool rollout_eligible(std::string_view installation_id, std::string_view version, std::uint8_t percentage);

struct ApplicationUpdateStatus {
  bool configured = false;
  bool available = false;
  std::string currentVersion;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::uint8_t rolloutPercentage = 0;
  bool rolloutEligible = false;
};

}  // namespace quorvellin::updates

template <>
struct quorvellin::json::Record<quorvellin::updates::ApplicationUpdateStatus> {
  using R = quorvellin::updates::ApplicationUpdateStatus;
  static constexpr std::string_view name = "ApplicationUpdateStatus";
  static constexpr auto members = std::tuple{
      required("configured", &R::configured),         required("available", &R::available),
      required("currentVersion", &R::currentVersion), optional_or_null("version", &R::version),
      optional_or_null("notes", &R::notes),           required("rolloutPercentage", &R::rolloutPercentage),
      required("rolloutEligible", &R::rolloutEligible)};
};
