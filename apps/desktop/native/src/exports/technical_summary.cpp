/*
 * Gathers the anonymous usage report and writes it as a JSON file. export_beta_technical_summary
 * first takes the current time, the tree hash from the manifest and the highest applied migration.
 * technical_summary_statistics then fills a BetaTechnicalSummary from one activity query and the
 * counting queries. Last, the export checks the workspace root, creates the summary folder and
 * writes the file atomically. Each counting query is a row of SQL text paired with a member
 * pointer, so a new count needs a member, a row here and a JSON record entry.
 */
#include "exports/technical_summary.hpp"

#include <array>
#include <utility>

#include "core/atomic_file.hpp"
#include "core/helpers.hpp"
#include "core/unicode.hpp"
#include "db/pool.hpp"
#include "exports/output_folders.hpp"
#include "shell/app_context.hpp"
#include "shell/configuration.hpp"
#include "workspace/folders.hpp"

namespace quorvellin::exports {
namespace {

// The date of a run is the date part of its RFC 3339 `updated_at`; runs that
// start-up recovery or a dismissal closed hold Unix milliseconds there, whose
// UTC date is taken instead.
constexpr std::string_view kActivityQuery =
    "SELECT COUNT(DISTINCT activity_date),\n"
    "                MIN(activity_date),\n"
    "                MAX(activity_date)\n"
    "         FROM (SELECT CASE WHEN updated_at <> '' AND updated_at NOT GLOB '*[^0-9]*'\n"
    "                           THEN date(CAST(updated_at AS INTEGER) / 1000, 'unixepoch')\n"
    "                           ELSE substr(updated_at, 1, 10) END AS activity_date\n"
    "               FROM model_runs)";

using Count = std::int64_t BetaTechnicalSummary::*;

// Each query must return one row whose first column is an integer; it is stored through the paired
// member pointer.
constexpr std::array<std::pair<std::string_view, Count>, 14> kCounts = {{
    {"SELECT COUNT(*) FROM model_runs", &BetaTechnicalSummary::modelCalls},
    {"SELECT COUNT(*) FROM model_runs WHERE status IN ('failed', 'interrupted')", &BetaTechnicalSummary::modelFailureCount},
    {"SELECT COUNT(*) FROM model_runs WHERE status = 'cancelled'", &BetaTechnicalSummary::modelCancelledCount},
    {"SELECT COUNT(*) FROM conversation_messages WHERE role = 'assistant'", &BetaTechnicalSummary::assistantMessageCount},
    {"SELECT COUNT(*) FROM memory_observations", &BetaTechnicalSummary::memoryObservationCount},
    {"SELECT COUNT(*) FROM stage_reviews", &BetaTechnicalSummary::stageReviewCount},
    {"SELECT COUNT(*) FROM scheduled_tasks", &BetaTechnicalSummary::scheduledTaskCount},
    {"SELECT COUNT(*) FROM scheduled_tasks WHERE last_run_at IS NOT NULL", &BetaTechnicalSummary::scheduledTaskRunCount},
    {"SELECT COUNT(*) FROM evidence_imports WHERE media_type = 'text/plain'", &BetaTechnicalSummary::importedTextMaterialCount},
    {"SELECT COUNT(*) FROM evidence_imports WHERE media_type LIKE 'image/%'", &BetaTechnicalSummary::importedImageCount},
    {"SELECT COUNT(*) FROM installed_skills WHERE status = 'enabled'", &BetaTechnicalSummary::enabledSkillCount},
    {"SELECT COUNT(*) FROM tasks WHERE status = 'completed'", &BetaTechnicalSummary::completedTaskCount},
    {"SELECT COUNT(*) FROM artifacts WHERE status IN ('accepted', 'written')", &BetaTechnicalSummary::acceptedArtifactCount},
    {"SELECT COUNT(*) FROM tool_audit_events WHERE outcome = 'denied'", &BetaTechnicalSummary::toolDenialCount},
}};

// Accepts only a JSON object whose treeHash is a string of exactly 64 Unicode scalar values. A
// non-object, a missing key, a non-string or any other length all give the same fixed failure
// text. A manifest that does not parse fails with the parser's text.
Result<std::string> source_tree_hash(std::string_view manifest_text) {
  const json::Value manifest = QV_TRY(json::parse(manifest_text));
  const auto it = manifest.is_object() ? manifest.find("treeHash") : manifest.end();
  if (it == manifest.end() || !it->is_string() || unicode::scalar_count(it->get_ref<const std::string&>()) != 64) {
    return fail("当前版本缺少可核验的源码身份");
  }
  return it->get<std::string>();
}

}  // namespace

Result<BetaTechnicalSummary> technical_summary_statistics(db::Pool& pool, std::string generated_at_utc,
                                                          std::string application_version,
                                                          std::string source_tree_hash, std::int64_t latest_migration) {
  BetaTechnicalSummary summary;
  summary.generatedAtUtc = std::move(generated_at_utc);
  summary.applicationVersion = std::move(application_version);
  summary.sourceTreeHash = std::move(source_tree_hash);
  summary.latestMigration = latest_migration;
  // On an empty model_runs table COUNT(DISTINCT) gives 0 and MIN/MAX give NULL, so activeDays is 0
  // and both dates are empty optionals.
  const db::Row activity = QV_TRY(pool.fetch_one(kActivityQuery));
  summary.activeDays = QV_TRY(activity.get<std::int64_t>(0));
  summary.firstActivityDate = QV_TRY(activity.get<std::optional<std::string>>(1));
  summary.lastActivityDate = QV_TRY(activity.get<std::optional<std::string>>(2));
  // Runs the table in order; the first query that fails ends the call with its text, and later
  // members stay unread.
  for (const auto& [query, member] : kCounts) {
    const db::Row row = QV_TRY(pool.fetch_one(query));
    summary.*member = QV_TRY(row.get<std::int64_t>(0));
  }
  return summary;
}

Result<TechnicalSummaryExportResult> export_beta_technical_summary(const shell::AppContext& app, db::Pool& pool,
                                                                   std::string_view manifest_text) {
  // This one timestamp serves both as generatedAtUtc and as the date in the file name.
  const std::string generated_at = QV_TRY(now_rfc3339());
  std::string hash = QV_TRY(source_tree_hash(manifest_text));
  // With no migration recorded, COALESCE yields 0.
  const db::Row ledger = QV_TRY(pool.fetch_one("SELECT COALESCE(MAX(version), 0) FROM _quorvellin_migrations"));
  const std::int64_t latest_migration = QV_TRY(ledger.get<std::int64_t>(0));
  const BetaTechnicalSummary summary = QV_TRY(technical_summary_statistics(
      pool, generated_at, std::string(shell::kVersion), std::move(hash), latest_migration));

  // The root is checked only after the statistics are gathered; a missing or unavailable workspace
  // ends the export here with nothing written.
  const std::filesystem::path root =
      QV_TRY(existing_workspace_root(app, "请先设置本地学习空间，再导出测试摘要", "学习空间当前不可用，请重新选择位置"));
  // A folder on the way that is a link leading out of the workspace is refused.
  QV_CHECK(workspace::create_folder_inside(root, {kGeneratedFolder, kSummaryFolder}, workspace::kFolderOutsideWorkspace,
                                           kExportErrorText));
  const std::filesystem::path folder = root / kGeneratedFolder / kSummaryFolder;
  // The name joins a fixed prefix, the first ten characters of the timestamp (its date part) and
  // the current Unix milliseconds. Two exports on the same day therefore differ unless they share
  // a millisecond.
  const std::string name = "澄栎-Beta测试摘要-" + generated_at.substr(0, 10) + "-" + unix_millis_string() + ".json";
  QV_CHECK(write_file_atomically(folder / name, json::to_pretty_text(summary), kExportErrorText));
  // The answer carries the path relative to the root with '/' separators, not the absolute folder.
  return TechnicalSummaryExportResult{true, joined_path({kGeneratedFolder, kSummaryFolder, name})};
}

}  // namespace quorvellin::exports
