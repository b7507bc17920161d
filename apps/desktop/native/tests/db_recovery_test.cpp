// Start-up recovery closes the model runs an earlier process left running.
#include <gtest/gtest.h>

#include "core/helpers.hpp"
#include "db/database.hpp"
#include "db/recovery.hpp"
#include "support/db_test_support.hpp"

namespace quorvellin::db {
namespace {

using testing::must;
using testing::TempDir;

TEST(DbRecovery, RunningRowsAreClosedAndOthersUntouched) {
  TempDir dir;
  {
    // This block fills the database and then lets the pool go out of scope. The second open below
    // therefore acts like a later process start.
    auto opened = must(open_and_migrate_database(dir.path()));
    // The workspace and student rows go in first, because model_runs references both and foreign
    // keys are enforced.
    must(opened.pool->execute_script(
        "INSERT INTO workspaces VALUES ('w1', 'Home', 's1', 'c', 'u', '{}');\n"
        "INSERT INTO students VALUES ('s1', 'w1', 'A', '高一', 'c', 'u', '{}');\n"));
    struct Run {
      const char* id;
      const char* status;
      const char* error_code;
    } runs[] = {
        {"consult-run-1-1", "running", nullptr},  {"CONSULT-run-2-1", "running", nullptr},
        {"Consult-run-3-2", "running", nullptr},  {"run-a", "running", nullptr},
        {"consultant-run", "running", nullptr},   {"consult-done-1", "completed", nullptr},
        {"run-failed", "failed", "provider_error"}, {"run-old", "interrupted", "process_interrupted"},
        {"consult-x-1", "cancelled", "user_cancelled"},
    };
    for (const auto& run : runs) {
      // Every run gets attempt 2, an output text and a resume payload. The loop below can then
      // show that recovery changes only status, error_code and updated_at.
      must(opened.pool->execute(
          "INSERT INTO model_runs (id, workspace_id, student_id, skill_id, provider_id, model_id, status, attempt, "
          "started_at, updated_at, error_code, output_text, resume_payload_json) "
          "VALUES (?, 'w1', 's1', 'k', 'p', 'm', ?, 2, 's', '2025-01-01T00:00:00Z', ?, 'out', '{\"resume\":1}')",
          run.id, run.status, run.error_code ? std::optional<std::string>(run.error_code) : std::nullopt));
    }
  }

  // The fixed clock gives 1750000000042 ms. Recovery writes that number as text into updated_at
  // for each row it closes.
  const ScopedClock clock([] { return SystemTime(std::chrono::milliseconds(1'750'000'000'042)); });
  // Opening and migrating again is what runs the recovery. Any row that was not "running" keeps
  // its old status, error_code and updated_at.
  auto opened = must(open_and_migrate_database(dir.path()));
  struct Expected {
    const char* id;
    const char* status;
    const char* error_code;
    const char* updated_at;
  } expected[] = {
      {"CONSULT-run-2-1", "cancelled", "specialist_interrupted", "1750000000042"},
      {"Consult-run-3-2", "cancelled", "specialist_interrupted", "1750000000042"},
      {"consult-done-1", "completed", nullptr, "2025-01-01T00:00:00Z"},
      {"consult-run-1-1", "cancelled", "specialist_interrupted", "1750000000042"},
      {"consult-x-1", "cancelled", "user_cancelled", "2025-01-01T00:00:00Z"},
      {"consultant-run", "interrupted", "process_interrupted", "1750000000042"},
      {"run-a", "interrupted", "process_interrupted", "1750000000042"},
      {"run-failed", "failed", "provider_error", "2025-01-01T00:00:00Z"},
      {"run-old", "interrupted", "process_interrupted", "2025-01-01T00:00:00Z"},
  };
  // ORDER BY id uses byte order, so the upper-case "CONSULT" and "Consult" ids come before the
  // lower-case ones. The expected table follows that order.
  auto rows = must(opened.pool->fetch_all(
      "SELECT id, status, error_code, updated_at, attempt, output_text, resume_payload_json FROM model_runs "
      "ORDER BY id"));
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& e = expected[i];
    EXPECT_EQ(must(rows[i].get<std::string>(0)), e.id);
    EXPECT_EQ(must(rows[i].get<std::string>(1)), e.status) << e.id;
    EXPECT_EQ(must(rows[i].get<std::optional<std::string>>(2)),
              e.error_code ? std::optional<std::string>(e.error_code) : std::nullopt)
        << e.id;
    EXPECT_EQ(must(rows[i].get<std::string>(3)), e.updated_at) << e.id;
    // Everything else stays, so an interrupted run can be resumed.
    EXPECT_EQ(must(rows[i].get<std::int64_t>(4)), 2);
    EXPECT_EQ(must(rows[i].get<std::string>(5)), "out");
    EXPECT_EQ(must(rows[i].get<std::string>(6)), "{\"resume\":1}");
  }
}

TEST(DbRecovery, FailureRollsBackBothUpdates) {
  TempDir dir;
  auto opened = must(open_and_migrate_database(dir.path()));
  must(opened.pool->execute_script(
      "INSERT INTO workspaces VALUES ('w1', 'Home', 's1', 'c', 'u', '{}');\n"
      "INSERT INTO students VALUES ('s1', 'w1', 'A', '高一', 'c', 'u', '{}');\n"
      "INSERT INTO model_runs (id, workspace_id, student_id, skill_id, provider_id, model_id, status, attempt, "
      "started_at, updated_at) VALUES ('consult-1-1', 'w1', 's1', 'k', 'p', 'm', 'running', 1, 's', 'u');\n"
      "INSERT INTO model_runs (id, workspace_id, student_id, skill_id, provider_id, model_id, status, attempt, "
      "started_at, updated_at) VALUES ('run-b', 'w1', 's1', 'k', 'p', 'm', 'running', 1, 's', 'u');\n"
      // Makes the second update fail after the first one has run.
      "CREATE TRIGGER refuse AFTER UPDATE ON model_runs WHEN NEW.status = 'interrupted' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;\n"));
  // Recovery's two updates run as one unit. The trigger's abort fails the whole call, and SQLite
  // reports RAISE(ABORT) as extended code 1811.
  auto outcome = recover_interrupted_model_runs(*opened.pool);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "error returned from database: (code: 1811) refused");
  // Both rows are still running, so the consult row's update, which had already succeeded, was
  // rolled back as well.
  EXPECT_EQ(must(must(opened.pool->fetch_one("SELECT COUNT(*) FROM model_runs WHERE status = 'running'"))
                     .get<std::int64_t>(0)),
            2);
}

}  // namespace
}  // namespace quorvellin::db
