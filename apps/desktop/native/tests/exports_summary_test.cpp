// The technical summary on a seeded database: the counts, the activity dates
// from both forms of `updated_at`, and the export's texts and file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/record.hpp"
#include "db/database.hpp"
#include "db/pool.hpp"
#include "exports/technical_summary.hpp"
#include "shell/app_context.hpp"
#include "support/child_process.hpp"
#include "support/db_test_support.hpp"

namespace fs = std::filesystem;
using namespace quorvellin;
using namespace quorvellin::testing;

namespace {

// Checks the technical summary that is computed from the database and the export that writes it
// into the workspace. Each test gets a fresh temporary directory holding a migrated database.
// seed() fills the tables through the generic insert helper, which reads the schema to fill every
// required column. The export checks the build manifest, then the workspace location file, then
// the root, before it writes anything. kManifest is a manifest whose treeHash is 64 'f'
// characters, the form the export accepts.
const std::string kManifest = R"({"schemaVersion":1,"treeHash":")" + std::string(64, 'f') + R"("})";

// Members are initialised in declaration order, so dir must stay above pool: the database is
// opened in dir.path() while the fixture is being built.
class TechnicalSummary : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<db::Pool> pool = must(db::open_and_migrate_database(dir.path())).pool;
  // Shared by every insert in a test, so generated ids stay unique across tables and calls, e.g.
  // "model_runs-1", then "stage_reviews-2".
  int next_id = 0;

  // One row with every required column filled: the given values, else "1"
  // for integers and "x" for texts. Parent rows are not needed (foreign keys
  // are off on the seeding connection).
  void insert(const std::string& table, std::map<std::string, std::string> values) {
    auto connection = must(pool->acquire());
    must(connection->execute("PRAGMA foreign_keys = OFF"));
    // Each returned row is (column name, declared type, notnull flag), and the table name is bound
    // as a parameter. The column indices 0, 1 and 2 used below depend on this order.
    const auto columns = must(connection->fetch_all("SELECT name, type, \"notnull\" FROM pragma_table_info(?)", table));
    std::string names, marks;
    std::vector<std::string> bound;
    for (const auto& column : columns) {
      const std::string name = must(column.get<std::string>(0));
      auto given = values.find(name);
      // A nullable column that was not given is left out of the INSERT, so it keeps its default or
      // NULL. The id column and every NOT NULL column are always filled.
      if (given == values.end() && name != "id" && must(column.get<std::int64_t>(2)) == 0) continue;
      // A given value wins. Otherwise id gets a table-prefixed counter, a column declared exactly
      // "INTEGER" gets "1", and any other declared type gets "x". Every value is bound as text.
      std::string value = given != values.end() ? given->second
                          : name == "id"        ? table + "-" + std::to_string(++next_id)
                          : must(column.get<std::string>(1)) == "INTEGER" ? "1"
                                                                          : "x";
      names += (names.empty() ? "" : ", ") + name;
      marks += marks.empty() ? "?" : ", ?";
      bound.push_back(std::move(value));
    }
    // Table and column names are spliced into the SQL text. The values go through parameters bound
    // in the same order as the names.
    auto statement = must(connection->prepare("INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")"));
    // SQLite parameter indices start at 1, hence i + 1.
    for (std::size_t i = 0; i < bound.size(); ++i) must(statement.bind(static_cast<int>(i + 1), bound[i]));
    must(statement.step());
  }

  // The rows are chosen so that SeededDatabase can predict each count and activity date.
  void seed() {
    // An ISO timestamp with a fractional second. Together with the next row, it gives two runs on
    // the single day 2025-03-01.
    insert("model_runs", {{"status", "completed"}, {"attempt", "1"}, {"updated_at", "2025-03-01T10:00:00.5Z"}});
    // 23:59:59Z still falls on 2025-03-01, so this run adds no extra active day.
    insert("model_runs", {{"status", "failed"}, {"attempt", "1"}, {"updated_at", "2025-03-01T23:59:59Z"}});
    // Closed by start-up recovery and by a dismissal: Unix milliseconds.
    insert("model_runs", {{"status", "interrupted"}, {"attempt", "1"}, {"updated_at", "1797236776000"}});
    // Trace: 1797200000000 / 86400000 = 20800.93, and day 20800 after 1970-01-01 is 2026-12-13.
    // The row above gives day 20801, which is 2026-12-14.
    insert("model_runs", {{"status", "cancelled"}, {"attempt", "1"}, {"updated_at", "1797200000000"}});
    // A run still marked running is dated 2024-12-31, and that date becomes firstActivityDate.
    // Five runs in all give modelCalls = 5.
    insert("model_runs", {{"status", "running"}, {"attempt", "1"}, {"updated_at", "2024-12-31T00:00:00Z"}});
    // Only the two assistant rows count toward assistantMessageCount.
    for (const char* role : {"assistant", "assistant", "user"}) insert("conversation_messages", {{"role", role}, {"kind", "message"}});
    insert("memory_observations", {{"status", "active"}, {"verification_status", "pending"}});
    insert("stage_reviews", {});
    insert("stage_reviews", {});
    // Both tasks count toward scheduledTaskCount = 2. Only this one has last_run_at set, giving
    // scheduledTaskRunCount = 1.
    insert("scheduled_tasks", {{"status", "active"}, {"last_run_at", "2025-01-01T00:00:00Z"}});
    insert("scheduled_tasks", {{"status", "active"}});
    // sha256 is set to the media type so that each row has a distinct value. The text row and the
    // image row are each counted once. The PDF is counted as neither.
    for (const char* type : {"text/plain", "image/jpeg", "application/pdf"}) {
      insert("evidence_imports", {{"media_type", type}, {"sha256", type}});
    }
    insert("installed_skills", {{"source", "official"}, {"status", "enabled"}});
    insert("installed_skills", {{"source", "official"}, {"status", "disabled"}});
    insert("tasks", {{"status", "completed"}});
    insert("tasks", {{"status", "running"}});
    // Three artifact rows with different statuses. The expected acceptedArtifactCount of 2 counts
    // two of them.
    for (const char* status : {"accepted", "written", "proposed"}) insert("artifacts", {{"status", status}, {"version", "1"}});
    insert("tool_audit_events", {{"outcome", "denied"}, {"risk", "read"}});
    insert("tool_audit_events", {{"outcome", "allowed"}, {"risk", "read"}, {"tool_call_id", "call-2"}});
  }
};

// With no rows, every count is 0 and both activity dates are null. The pretty text also fixes the
// key order, the schema version and the notMeasured list.
TEST_F(TechnicalSummary, EmptyDatabaseCountsNothing) {
  // The timestamp, application version, tree hash and migration number are passed in and echoed
  // unchanged into the summary.
  const auto summary = must(exports::technical_summary_statistics(*pool, "2026-01-02T03:04:05Z", "0.1.48", "h", 15));
  const std::string text = json::to_pretty_text(summary);
  EXPECT_EQ(text, R"({
  "schemaVersion": 2,
  "generatedAtUtc": "2026-01-02T03:04:05Z",
  "summaryScope": "family_workspace_aggregate",
  "containsPersonalData": false,
  "applicationVersion": "0.1.48",
  "sourceTreeHash": "h",
  "latestMigration": 15,
  "activeDays": 0,
  "firstActivityDate": null,
  "lastActivityDate": null,
  "modelCalls": 0,
  "modelFailureCount": 0,
  "modelCancelledCount": 0,
  "assistantMessageCount": 0,
  "memoryObservationCount": 0,
  "stageReviewCount": 0,
  "scheduledTaskCount": 0,
  "scheduledTaskRunCount": 0,
  "importedTextMaterialCount": 0,
  "importedImageCount": 0,
  "enabledSkillCount": 0,
  "completedTaskCount": 0,
  "acceptedArtifactCount": 0,
  "toolDenialCount": 0,
  "notMeasured": [
    "naturalLanguageSearchUsed",
    "dashboardViewed",
    "permissionModeUnderstood",
    "restartRecoverySucceeded"
  ]
})");
}

TEST_F(TechnicalSummary, SeededDatabase) {
  seed();
  const auto summary = must(exports::technical_summary_statistics(*pool, "t", "v", "h", 1));
  // The four distinct UTC dates come from the five seeded runs. The two millisecond values are
  // converted to dates just as the ISO strings are.
  EXPECT_EQ(summary.activeDays, 4);  // 2024-12-31, 2025-03-01, 2026-12-13, 2026-12-14
  EXPECT_EQ(summary.firstActivityDate, "2024-12-31");
  EXPECT_EQ(summary.lastActivityDate, "2026-12-14");
  const std::vector<std::int64_t> counts = {
      summary.modelCalls,           summary.modelFailureCount,       summary.modelCancelledCount,
      summary.assistantMessageCount, summary.memoryObservationCount, summary.stageReviewCount,
      summary.scheduledTaskCount,   summary.scheduledTaskRunCount,   summary.importedTextMaterialCount,
      summary.importedImageCount,   summary.enabledSkillCount,       summary.completedTaskCount,
      summary.acceptedArtifactCount, summary.toolDenialCount};
  // The positions match the order of the counts vector above. For example, the third value, 1, is
  // modelCancelledCount.
  EXPECT_EQ(counts, (std::vector<std::int64_t>{5, 2, 1, 2, 1, 2, 2, 1, 1, 1, 1, 1, 2, 1}));
}

// Each step fixes the previous step's failure, so every error shows which check runs next.
TEST_F(TechnicalSummary, ExportChecksTheBuildThenTheDatabaseThenTheRoot) {
  shell::AppContext app;
  app.data_dir = dir.path() / "data";
  fs::create_directories(app.data_dir);
  // A treeHash that is not the expected full hash is refused before the manifest is used further
  // or the workspace is looked at.
  EXPECT_EQ(exports::export_beta_technical_summary(app, *pool, R"({"treeHash":"short"})").error(),
            "当前版本缺少可核验的源码身份");
  // Malformed JSON yields the parser's message, which ends with the position of the error.
  EXPECT_TRUE(exports::export_beta_technical_summary(app, *pool, "{").error().ends_with(" at line 1 column 1"));
  // The manifest is now accepted, but no workspace location file exists in data_dir yet.
  EXPECT_EQ(exports::export_beta_technical_summary(app, *pool, kManifest).error(), "请先设置本地学习空间，再导出测试摘要");
  const fs::path root = dir.path() / "root";
  // The location file points at a root that does not exist yet.
  std::ofstream(app.data_dir / "workspace-location.json")
      << json::dump(json::Value{{"rootPath", root.string()}, {"configuredAt", "1"}});
  EXPECT_EQ(exports::export_beta_technical_summary(app, *pool, kManifest).error(), "学习空间当前不可用，请重新选择位置");
  // The failed export must not create the missing root.
  EXPECT_FALSE(fs::exists(root));
  fs::create_directories(root);
  // relativePath is resolved against the workspace root.
  const auto saved = must(exports::export_beta_technical_summary(app, *pool, kManifest));
  const std::string text = read_file(root / saved.relativePath);
  EXPECT_NE(text.find("\"sourceTreeHash\": \"" + std::string(64, 'f') + "\""), std::string::npos);
  // Only the key is checked, because the migration number depends on the database that was opened.
  EXPECT_NE(text.find("\"latestMigration\": "), std::string::npos);
}

}  // namespace
