#pragma once
// The official support component in the learning workspace: ensuring the
// compiled-in release under `.quorvellin/components`, its status, rollback to
// the previous version, and the routines they share.
//
// Uses the workspace area's public headers (location, path rules) and the
// knowledge packs' version-folder file steps.
#include <optional>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "core/result.hpp"

namespace quorvellin::shell {
struct AppContext;
}
namespace quorvellin::db {
class Pool;
}

namespace quorvellin::support_components {

struct SupportComponentRequest {
  std::string componentId;
};

struct SupportComponentStatus {
  std::string componentId;
  std::string displayName;
  std::string availableVersion;
  std::optional<std::string> activeVersion;
  std::optional<std::string> previousVersion;
  std::string state;
};

struct SupportComponentActionResult {
  std::string componentId;
  std::string displayName;
  std::string activeVersion;
  std::optional<std::string> previousVersion;
  std::string action;
  std::string state;
  std::string payloadText;
};

Result<SupportComponentActionResult> ensure_support_component(const shell::AppContext& app,
                                                              const SupportComponentRequest& request);
Result<SupportComponentStatus> support_component_status(const shell::AppContext& app,
                                                        const SupportComponentRequest& request);
Result<SupportComponentActionResult> rollback_support_component(const shell::AppContext& app,
                                                                const SupportComponentRequest& request);

// One row of support_component_events; `details` are written with their
// names in byte order.
Status insert_component_event(db::Pool& pool, const json::Value& details, std::string_view component_id,
                              std::string_view action, std::string_view outcome, std::string_view occurred_at,
                              const std::optional<std::string>& version);

// The stored relative path when it is a plain relative path, else
// "stored support component path is invalid".
Result<std::string> check_component_path(std::string_view relative_path);

}  // namespace quorvellin::support_components

template <>
struct quorvellin::json::Record<quorvellin::support_components::SupportComponentRequest> {
  using T = quorvellin::support_components::SupportComponentRequest;
  static constexpr std::string_view name = "SupportComponentRequest";
  static constexpr auto members = std::tuple{required("componentId", &T::componentId)};
};

template <>
struct quorvellin::json::Record<quorvellin::support_components::SupportComponentStatus> {
  using T = quorvellin::support_components::SupportComponentStatus;
  static constexpr std::string_view name = "SupportComponentStatus";
  static constexpr auto members = std::tuple{
      required("componentId", &T::componentId),         required("displayName", &T::displayName),
      required("availableVersion", &T::availableVersion), optional_or_null("activeVersion", &T::activeVersion),
      optional_or_null("previousVersion", &T::previousVersion), required("state", &T::state)};
};

template <>
struct quorvellin::json::Record<quorvellin::support_components::SupportComponentActionResult> {
  using T = quorvellin::support_components::SupportComponentActionResult;
  static constexpr std::string_view name = "SupportComponentActionResult";
  static constexpr auto members = std::tuple{
      required("componentId", &T::componentId), required("displayName", &T::displayName),
      required("activeVersion", &T::activeVersion), optional_or_null("previousVersion", &T::previousVersion),
      required("action", &T::action),             required("state", &T::state),
      required("payloadText", &T::payloadText)};
};
