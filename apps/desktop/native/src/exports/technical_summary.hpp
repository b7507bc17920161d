/*
 * Declares the report's JSON shape and its two entry points. BetaTechnicalSummary holds fixed
 * identity fields, the usage counts, the activity range and a fixed notMeasured list. The
 * json::Record specialisations below map each member to its JSON key, so a member added to a
 * struct must also be added there to appear in the JSON.
 */
#pragma once
// export_beta_technical_summary: an anonymous report of the build and of how
// much the installation has been used (counts and dates only), written as
// pretty JSON under the workspace root in 90_生成产物/封闭测试摘要.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"

namespace quorvellin::db {
class Pool;
}
namespace quorvellin::shell {
struct AppContext;
}

namespace quorvellin::exports {

// Second folder level under kGeneratedFolder; the export's relative path joins these two names
// with the file name.
inline constexpr std::string_view kSummaryFolder = "封闭测试摘要";

// The export reads nothing of its request; any object will do.
struct BetaTechnicalSummaryRequest {};

struct BetaTechnicalSummary {
  std::int64_t schemaVersion = 2;
  std::string generatedAtUtc;
  // A constant; nothing in the exporter changes it.
  std::string summaryScope = "family_workspace_aggregate";
  // Never set by the exporter, so every report says false; the fields hold only counts, dates, the
  // version, the migration number and the tree hash.
  bool containsPersonalData = false;
  std::string applicationVersion;
  std::string sourceTreeHash;
  std::int64_t latestMigration = 0;
  std::int64_t activeDays = 0;
  // Earliest and latest activity date over model_runs; both are empty when that table has no rows.
  std::optional<std::string> firstActivityDate;
  std::optional<std::string> lastActivityDate;
  // All runs whatever their status; the failure and cancelled counts are subsets of it.
  std::int64_t modelCalls = 0;
  std::int64_t modelFailureCount = 0;
  std::int64_t modelCancelledCount = 0;
  std::int64_t assistantMessageCount = 0;
  std::int64_t memoryObservationCount = 0;
  std::int64_t stageReviewCount = 0;
  std::int64_t scheduledTaskCount = 0;
  std::int64_t scheduledTaskRunCount = 0;
  std::int64_t importedTextMaterialCount = 0;
  std::int64_t importedImageCount = 0;
  std::int64_t enabledSkillCount = 0;
  std::int64_t completedTaskCount = 0;
  std::int64_t acceptedArtifactCount = 0;
  std::int64_t toolDenialCount = 0;
  // Fixed names listed as not measured; no query fills them.
  std::vector<std::string> notMeasured = {"naturalLanguageSearchUsed", "dashboardViewed", "permissionModeUnderstood",
                                          "restartRecoverySucceeded"};
};

struct TechnicalSummaryExportResult {
  // Defaults to true, and the export builds it only after the file write succeeded; a failure
  // comes back as an error, never as saved = false.
  bool saved = true;
  std::string relativePath;
};

// Runs the counting queries one after another (no transaction) and fills
// the report; the first failing query answers its text.
Result<BetaTechnicalSummary> technical_summary_statistics(db::Pool& pool, std::string generated_at_utc,
                                                          std::string application_version,
                                                          std::string source_tree_hash, std::int64_t latest_migration);

// `manifest_text` is the embedded source-tree manifest; a seam for tests.
Result<TechnicalSummaryExportResult> export_beta_technical_summary(const shell::AppContext& app, db::Pool& pool,
                                                                   std::string_view manifest_text);

}  // namespace quorvellin::exports

// The empty member list is what lets the request carry no fields at all.
template <>
struct quorvellin::json::Record<quorvellin::exports::BetaTechnicalSummaryRequest> {
  static constexpr std::string_view name = "BetaTechnicalSummaryRequest";
  static constexpr auto members = std::tuple{};
};

template <>
struct quorvellin::json::Record<quorvellin::exports::BetaTechnicalSummary> {
  using T = quorvellin::exports::BetaTechnicalSummary;
  static constexpr std::string_view name = "BetaTechnicalSummary";
  // Only the two dates are optional_or_null; every other member is required. Keys appear in this
  // order.
  static constexpr auto members = std::tuple{
      required("schemaVersion", &T::schemaVersion),
      required("generatedAtUtc", &T::generatedAtUtc),
      required("summaryScope", &T::summaryScope),
      required("containsPersonalData", &T::containsPersonalData),
      required("applicationVersion", &T::applicationVersion),
      required("sourceTreeHash", &T::sourceTreeHash),
      required("latestMigration", &T::latestMigration),
      required("activeDays", &T::activeDays),
      optional_or_null("firstActivityDate", &T::firstActivityDate),
      optional_or_null("lastActivityDate", &T::lastActivityDate),
      required("modelCalls", &T::modelCalls),
      required("modelFailureCount", &T::modelFailureCount),
      required("modelCancelledCount", &T::modelCancelledCount),
      required("assistantMessageCount", &T::assistantMessageCount),
      required("memoryObservationCount", &T::memoryObservationCount),
      required("stageReviewCount", &T::stageReviewCount),
      required("scheduledTaskCount", &T::scheduledTaskCount),
      required("scheduledTaskRunCount", &T::scheduledTaskRunCount),
      required("importedTextMaterialCount", &T::importedTextMaterialCount),
      required("importedImageCount", &T::importedImageCount),
      required("enabledSkillCount", &T::enabledSkillCount),
      required("completedTaskCount", &T::completedTaskCount),
      required("acceptedArtifactCount", &T::acceptedArtifactCount),
      required("toolDenialCount", &T::toolDenialCount),
      required("notMeasured", &T::notMeasured)};
};

template <>
struct quorvellin::json::Record<quorvellin::exports::TechnicalSummaryExportResult> {
  using T = quorvellin::exports::TechnicalSummaryExportResult;
  static constexpr std::string_view name = "TechnicalSummaryExportResult";
  // saved and relativePath map one to one onto the export's answer.
  static constexpr auto members = std::tuple{required("saved", &T::saved), required("relativePath", &T::relativePath)};
};
