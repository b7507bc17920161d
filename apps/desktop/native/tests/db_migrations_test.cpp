// The migration runner and its ledger on real database files.
#include <gtest/gtest.h>

#include "core/helpers.hpp"
#include "db/database.hpp"
#include "support/db_test_support.hpp"

namespace quorvellin::db {
namespace {

using testing::migrations_up_to;
using testing::must;
using testing::TempDir;

// Returns the recorded versions in ascending order, so comparisons do not depend on the order in
// which rows were inserted into the ledger.
std::vector<std::int64_t> ledger_versions(Pool& pool) {
  std::vector<std::int64_t> versions;
  for (const auto& row : must(pool.fetch_all("SELECT version FROM _quorvellin_migrations ORDER BY version"))) {
    versions.push_back(must(row.get<std::int64_t>(0)));
  }
  return versions;
}

std::int64_t count(Pool& pool, const std::string& sql) {
  return must(must(pool.fetch_one(sql)).get<std::int64_t>(0));
}

// sqlite_master also lists indexes, views and triggers. So this is true for any schema object with
// that exact name, and the comparison requires exactly one match.
bool has_table(Pool& pool, const char* name) {
  return count(pool, std::string("SELECT COUNT(*) FROM sqlite_master WHERE name = '") + name + "'") == 1;
}

// Version 5 has no script. The list has 14 entries while the highest version is 15, so tests
// expect a latest_migration of 15 alongside 14 ledger rows.
const std::vector<std::int64_t> kAllVersions = {1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The two students get different created and updated timestamps, so the back-fill tests can check
// that each conversation copies its own student's values.
void seed_workspace(Pool& pool) {
  must(pool.execute_script(
      "INSERT INTO workspaces VALUES ('w1', 'Home', 's1', 't0', 't1', '{}');\n"
      "INSERT INTO students VALUES ('s1', 'w1', 'A', '高一', '2025-01-01T00:00:00Z', '2025-01-02T00:00:00Z', '{}');\n"
      "INSERT INTO students VALUES ('s2', 'w1', 'B', '高三', '2025-02-01T00:00:00Z', '2025-02-02T00:00:00Z', '{}');\n"));
}

// Checks the built-in list itself. Versions must be ascending with 5 absent, and each script must
// end with ";\n".
TEST(DbMigrations, ListHoldsTheFourteenScriptsInVersionOrder) {
  std::vector<std::int64_t> versions;
  for (const auto& migration : migrations()) versions.push_back(migration.version);
  EXPECT_EQ(versions, kAllVersions);
  EXPECT_EQ(migrations().front().name, "0001_product_core");
  EXPECT_EQ(migrations().back().name, "0015_knowledge_pack_lifecycle");
  for (const auto& migration : migrations()) EXPECT_TRUE(migration.script.ends_with(";\n")) << migration.name;
}

TEST(DbMigrations, FirstOpenAppliesAllAndSecondOpenChangesNothing) {
  TempDir dir;
  // The fixed clock makes every ledger row record applied_at as the millisecond count
  // '1700000000123'. So a count of 14 proves all migrations were recorded through this clock in
  // one open.
  const ScopedClock clock([] { return SystemTime(std::chrono::milliseconds(1'700'000'000'123)); });
  auto first = must(open_and_migrate_database(dir.path()));
  EXPECT_EQ(first.latest_migration, 15);
  EXPECT_EQ(ledger_versions(*first.pool), kAllVersions);
  EXPECT_EQ(count(*first.pool, "SELECT COUNT(*) FROM _quorvellin_migrations WHERE applied_at = '1700000000123'"), 14);
  // Resetting the pool releases its connections before the same directory is opened again.
  first.pool.reset();

  // A later clock would stamp any migration applied again with '1800000000000'. The unchanged
  // ledger and the 14 rows still at the first timestamp show the second open applied and rewrote
  // nothing.
  const ScopedClock later([] { return SystemTime(std::chrono::milliseconds(1'800'000'000'000)); });
  auto second = must(open_and_migrate_database(dir.path()));
  EXPECT_EQ(second.latest_migration, 15);
  EXPECT_EQ(ledger_versions(*second.pool), kAllVersions);
  EXPECT_EQ(count(*second.pool, "SELECT COUNT(*) FROM _quorvellin_migrations WHERE applied_at = '1700000000123'"), 14);
}

// The ledger first holds every version except 3, plus an unknown 16 that has no script. Opening
// must apply 3 even though higher versions are recorded, keep 16, and report the highest recorded
// version, 16, as latest_migration.
TEST(DbMigrations, MissingVersionBelowRecordedOnesIsAppliedAndUnknownVersionsAreKept) {
  TempDir dir;
  {
    auto pool = must(open_database_pool(dir.path()));
    must(apply_migrations(*pool, migrations_up_to(15, /*skip=*/3)));
    EXPECT_FALSE(has_table(*pool, "evidence_imports"));
    // Written straight into the ledger; no migration in the list has version 16.
    must(pool->execute("INSERT INTO _quorvellin_migrations (version, applied_at) VALUES (?, ?)", 16, "1"));
  }
  auto opened = must(open_and_migrate_database(dir.path()));
  EXPECT_TRUE(has_table(*opened.pool, "evidence_imports"));
  auto expected = kAllVersions;
  expected.push_back(16);
  EXPECT_EQ(ledger_versions(*opened.pool), expected);
  EXPECT_EQ(opened.latest_migration, 16);
}

// Migration 3 creates a table and then fails on its second statement. The created table must be
// rolled back, migration 4 must never run, and the ledger must stop at 2.
TEST(DbMigrations, FailingStatementLeavesNothingOfItsMigration) {
  TempDir dir;
  auto pool = must(open_database_pool(dir.path()));
  auto list = migrations_up_to(2);
  // Migration aggregates are version, name and script. This script fails only after half_done is
  // created.
  list.push_back(Migration{3, "0003_broken", "CREATE TABLE half_done (x TEXT);\nINSERT INTO nowhere VALUES (1);\n"});
  list.push_back(Migration{4, "0004_never", "CREATE TABLE never_reached (x TEXT);\n"});
  auto outcome = apply_migrations(*pool, list);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "error returned from database: (code: 1) no such table: nowhere");
  EXPECT_FALSE(has_table(*pool, "half_done"));
  EXPECT_FALSE(has_table(*pool, "never_reached"));
  EXPECT_EQ(ledger_versions(*pool), (std::vector<std::int64_t>{1, 2}));
}

// A vocabulary_items table that already exists makes the next migration fail with SQLite's own
// text. The ledger stays at 13, and neither vocabulary_review_logs nor knowledge_pack_versions
// exists, so nothing after version 13 remains.
TEST(DbMigrations, VocabularyMigrationFailsOnAnExistingTableAndLeavesTheDatabaseAsItWas) {
  TempDir dir;
  {
    auto pool = must(open_database_pool(dir.path()));
    must(apply_migrations(*pool, migrations_up_to(13)));
    must(pool->execute("CREATE TABLE vocabulary_items (legacy TEXT)"));
  }
  auto opened = open_and_migrate_database(dir.path());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "error returned from database: (code: 1) table vocabulary_items already exists");
  // open_database_pool does not migrate, so the failed state can be inspected as it was left.
  auto pool = must(open_database_pool(dir.path()));
  EXPECT_EQ(ledger_versions(*pool), (std::vector<std::int64_t>{1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13}));
  EXPECT_FALSE(has_table(*pool, "vocabulary_review_logs"));
  EXPECT_FALSE(has_table(*pool, "knowledge_pack_versions"));
}

// A version-6 database with two students and no conversations. Migrating gives each student a
// primary conversation with id "conversation-" plus the student id, a fixed title, the student's
// timestamps, and a NULL last_message_at. The payload JSON mirrors these fields without
// lastMessageAt.
TEST(DbMigrations, PrimaryConversationBackFill) {
  TempDir dir;
  {
    auto pool = must(open_database_pool(dir.path()));
    must(apply_migrations(*pool, migrations_up_to(6)));
    seed_workspace(*pool);
  }
  auto opened = must(open_and_migrate_database(dir.path()));
  auto rows = must(opened.pool->fetch_all(
      "SELECT id, workspace_id, student_id, kind, title, created_at, updated_at, last_message_at, payload_json "
      "FROM conversations ORDER BY id"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(must(rows[0].get<std::string>(0)), "conversation-s1");
  EXPECT_EQ(must(rows[0].get<std::string>(4)), "持续对话");
  EXPECT_EQ(must(rows[0].get<std::string>(5)), "2025-01-01T00:00:00Z");
  EXPECT_TRUE(rows[0].is_null(7));
  EXPECT_EQ(must(rows[1].get<std::string>(8)),
            "{\"id\":\"conversation-s2\",\"workspaceId\":\"w1\",\"studentId\":\"s2\",\"kind\":\"primary\","
            "\"title\":\"持续对话\",\"createdAt\":\"2025-02-01T00:00:00Z\",\"updatedAt\":\"2025-02-02T00:00:00Z\"}");
}

// Student s1 already has a primary conversation under the id 'mine'. After migrating, s1 still has
// exactly one conversation, and only s2 receives a back-filled one.
TEST(DbMigrations, BackFillSkipsStudentsThatHaveAPrimaryConversation) {
  TempDir dir;
  auto pool = must(open_database_pool(dir.path()));
  must(apply_migrations(*pool, migrations_up_to(6)));
  seed_workspace(*pool);
  // A primary conversation under another id already exists for s1.
  must(pool->execute_script(
      "CREATE TABLE conversations (id TEXT PRIMARY KEY NOT NULL, workspace_id TEXT NOT NULL, student_id TEXT NOT NULL, "
      "kind TEXT NOT NULL CHECK (kind IN ('primary')), title TEXT NOT NULL, created_at TEXT NOT NULL, "
      "updated_at TEXT NOT NULL, last_message_at TEXT, payload_json TEXT NOT NULL, "
      "UNIQUE (workspace_id, student_id, kind));\n"
      "INSERT INTO conversations VALUES ('mine', 'w1', 's1', 'primary', 'Mine', 'a', 'b', NULL, '{}');\n"));
  // Called without a list, as in the later tests, this runs the built-in migrations on the partly
  // migrated pool.
  must(apply_migrations(*pool));
  EXPECT_EQ(count(*pool, "SELECT COUNT(*) FROM conversations WHERE student_id = 's1'"), 1);
  EXPECT_EQ(count(*pool, "SELECT COUNT(*) FROM conversations WHERE id = 'conversation-s2'"), 1);
}

// A version-9 database with rows that depend on student s1 goes through the student rebuild.
// Students keep their values, dependents keep their rows, the students_v10 work table is gone, and
// no foreign key is left dangling.
TEST(DbMigrations, StudentRebuildKeepsEveryDependentRow) {
  TempDir dir;
  {
    auto pool = must(open_database_pool(dir.path()));
    must(apply_migrations(*pool, migrations_up_to(9)));
    seed_workspace(*pool);
    must(pool->execute_script(
        "INSERT INTO tasks VALUES ('t1', 'w1', 's1', 'active', NULL, 'a', 'b', '{}');\n"
        "INSERT INTO artifacts VALUES ('a1', 'w1', 's1', 't1', 'draft', 1, 'a', 'b', '{}');\n"
        "INSERT INTO conversations VALUES ('c1', 'w1', 's1', 'primary', 'T', 'a', 'b', NULL, '{}');\n"
        "INSERT INTO conversation_messages VALUES ('m1', 'c1', 'w1', 's1', 'user', 'message', 't1', 'a', '{}');\n"
        "INSERT INTO workspace_file_index VALUES ('w1', 's1', 'a.txt', 'a', 'txt', 1, 2, 'x', 'text', 'z');\n"));
  }
  auto opened = must(open_and_migrate_database(dir.path()));
  auto& pool = *opened.pool;
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM students"), 2);
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM students WHERE id = 's1' AND grade = '高一' AND "
                        "created_at = '2025-01-01T00:00:00Z' AND payload_json = '{}'"),
            1);
  for (const char* table : {"tasks", "artifacts", "conversations", "conversation_messages", "workspace_file_index"}) {
    EXPECT_GE(count(pool, std::string("SELECT COUNT(*) FROM ") + table + " WHERE student_id = 's1'"), 1) << table;
  }
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM workspace_file_index WHERE extractor_revision = 1"), 1);
  EXPECT_FALSE(has_table(pool, "students_v10"));
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
  // The references resolve to the rebuilt table: removing a student cascades.
  must(pool.execute("DELETE FROM students WHERE id = ?", "s1"));
  EXPECT_EQ(count(pool, "SELECT COUNT(*) FROM tasks"), 0);
}

TEST(DbMigrations, StudentRebuildWithBrokenReferencesFailsEveryTimeAndCommitsNothing) {
  TempDir dir;
  {
    auto pool = must(open_database_pool(dir.path()));
    must(apply_migrations(*pool, migrations_up_to(9)));
    seed_workspace(*pool);
    auto conn = must(pool->acquire());
    must(conn->execute("PRAGMA foreign_keys = OFF"));
    must(conn->execute("INSERT INTO tasks VALUES ('orphan', 'w1', 'gone', 'active', NULL, 'a', 'b', '{}')"));
    must(conn->execute("PRAGMA foreign_keys = ON"));
  }
  // Running twice shows the failure repeats. The first attempt commits nothing (ledger 1 to 9, no
  // students_v10, the original index kept) that would let the second attempt get further.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto pool = must(open_database_pool(dir.path(), PoolOptions{.max_connections = 1}));
    auto outcome = apply_migrations(*pool);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "student grade migration failed foreign-key validation");
    EXPECT_EQ(ledger_versions(*pool), (std::vector<std::int64_t>{1, 2, 3, 4, 6, 7, 8, 9}));
    EXPECT_FALSE(has_table(*pool, "students_v10"));
    EXPECT_EQ(count(*pool, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_students_workspace'"), 1);
    // The one connection came back with enforcement on.
    EXPECT_EQ(count(*pool, "PRAGMA foreign_keys"), 1);
  }
}

// With a single connection on a new database, the full migration must leave foreign-key
// enforcement on. The pool must still hold exactly one open connection afterwards.
TEST(DbMigrations, StudentRebuildOnANewDatabaseLeavesEnforcementOn) {
  TempDir dir;
  auto pool = must(open_database_pool(dir.path(), PoolOptions{.max_connections = 1}));
  must(apply_migrations(*pool));
  EXPECT_EQ(count(*pool, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(pool->open_connections(), 1u);
}

}  // namespace
}  // namespace quorvellin::db
