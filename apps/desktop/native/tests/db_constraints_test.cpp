// Every CHECK, UNIQUE, NOT NULL and FOREIGN KEY rule of the schema refuses its
// bad row with SQLite's own text; deletes cascade or set NULL as declared.
#include <gtest/gtest.h>

#include "db/database.hpp"
#include "support/db_test_support.hpp"

namespace quorvellin::db {
namespace {

using testing::must;
using testing::TempDir;

// One workspace w1 with students s1, s2, task t1, artifact a1, conversation c1,
// and one row in every other table, all valid.
constexpr std::string_view kFixture = R"sql(
INSERT INTO workspaces VALUES ('w1', 'Home', 's1', 'c', 'u', '{}');
INSERT INTO students VALUES ('s1', 'w1', 'A', '高一', 'c', 'u', '{}');
INSERT INTO students VALUES ('s2', 'w1', 'B', '高中', 'c', 'u', '{}');
INSERT INTO tasks VALUES ('t1', 'w1', 's1', 'active', NULL, 'c', 'u', '{}');
INSERT INTO artifacts VALUES ('a1', 'w1', 's1', 't1', 'draft', 1, 'c', 'u', '{}');
INSERT INTO mutations VALUES ('mu1', 'key-1', 'w1', 's1', 'a1', 'committed', NULL, '{}', 'c', 'u');
INSERT INTO tool_audit_events VALUES ('e1', 'r1', 'call-1', 'w1', 's1', 'artifact.propose', 'write', 'allowed', 'c', '{}');
INSERT INTO model_runs (id, workspace_id, student_id, skill_id, provider_id, model_id, status, attempt, started_at, updated_at)
  VALUES ('r1', 'w1', 's1', 'k', 'p', 'm', 'completed', 1, 's', 'u');
INSERT INTO evidence_imports VALUES ('ev1', 'w1', 's1', 'a.pdf', 'application/pdf', 'abc', 3, 'x/a.pdf', 'i');
INSERT INTO installation_identity VALUES (1, 'device-1', '0000000000000000000000000000000000000000000000000000000000000000', '1');
INSERT INTO conversations VALUES ('c1', 'w1', 's1', 'primary', 'T', 'c', 'u', NULL, '{}');
INSERT INTO conversation_messages VALUES ('m1', 'c1', 'w1', 's1', 'user', 'message', 't1', 'c', '{}');
INSERT INTO memory_observations VALUES ('o1', 'w1', 's1', 'active', 'pending', 'o', NULL, 'c', 'u', '{}');
INSERT INTO stage_reviews VALUES ('sr1', 'w1', 's1', 'p0', 'p1', 'a1', 'c', '{}');
INSERT INTO scheduled_tasks VALUES ('st1', 'w1', 's1', 'active', NULL, NULL, NULL, 'c', 'u', '{}');
INSERT INTO installed_skills VALUES ('sk1', 'w1', NULL, 'official', 'enabled', 'c', 'u', '{}');
INSERT INTO workspace_file_index (workspace_id, student_id, relative_path, title, extension, size_bytes,
  modified_millis, content_text, extraction_status, indexed_at) VALUES ('w1', 's1', 'a.txt', 'a', 'txt', 0, 0, '', 'text', 'i');
INSERT INTO support_component_versions VALUES ('comp', '1.0.0', 'C', 'methods', 'ready', 'f', 'comp/1.0.0', 'h', '{}', 'i', 'v');
INSERT INTO support_component_state VALUES ('comp', '1.0.0', NULL, 'u');
INSERT INTO knowledge_pack_versions VALUES ('pack', '1', 'P', 'ready', 'f', 'pack/1', 'h', 10, 2, '{}', 'i', 'v');
INSERT INTO knowledge_pack_state VALUES ('pack', '1', NULL, 'u');
INSERT INTO vocabulary_items VALUES ('v1', 'w1', 's1', 'apple', 'active', 'd', 'c', 'u', '{}');
INSERT INTO vocabulary_review_logs VALUES ('l1', 'v1', 'w1', 's1', 'recalled', 'meaning', 'r', 'n', 0, '{}');
)sql";

// Each test builds its own Fixture, so no test sees another's rows. The dir member is declared
// before pool, so during destruction it outlives pool and the pool is released first.
struct Fixture {
  TempDir dir;
  std::shared_ptr<Pool> pool;
  Fixture() {
    // The schema must be fully migrated before kFixture runs, because the fixture inserts into
    // tables from every migration, including the vocabulary and knowledge-pack tables.
    pool = must(open_and_migrate_database(dir.path())).pool;
    // If any fixture row broke a rule, the constructor itself would fail. So every test starts
    // from a set of rows that the schema accepts, and a refusal in a test comes from the one
    // statement under test.
    must(pool->execute_script(kFixture));
  }
  // Reads column 0 of the single row that sql returns as a 64-bit integer. It is meant for
  // COUNT(*) queries, which always return exactly one row, even on an empty table.
  std::int64_t count(const std::string& sql) { return must(must(pool->fetch_one(sql)).get<std::int64_t>(0)); }
};

// Extended code 787 is SQLite's FOREIGN KEY constraint result. Its message does not name the table
// or column, so every foreign-key case in this file expects this same text. These cases tell one
// reference from another only by which statement failed.
constexpr const char* kFk = "error returned from database: (code: 787) FOREIGN KEY constraint failed";

// Extended code 275 is SQLite's CHECK constraint result, followed by the CHECK expression as it is
// written in the schema. The expr argument must therefore match the schema's wording, spacing and
// quoting exactly. For example, "version > 0" would not match a schema written as "version>0".
std::string check_failed(const std::string& expr) {
  return "error returned from database: (code: 275) CHECK constraint failed: " + expr;
}
// Extended code 2067 is SQLite's UNIQUE result. It lists table.column pairs joined by ", " in the
// constraint's column order. Primary-key collisions report code 1555 instead, which is why the
// installation_identity and workspace_file_index duplicates spell out their full text rather than
// using this helper.
std::string unique_failed(const std::string& columns) {
  return "error returned from database: (code: 2067) UNIQUE constraint failed: " + columns;
}

// All cases run one after another against one fixture. Each statement fails, and SQLite undoes a
// failed statement as a whole, so the rows stay as kFixture left them. For example, the DELETE of
// every support_component_versions row removes nothing because the state row still points at
// ('comp', '1.0.0').
TEST(DbConstraints, BadRowsAreRefusedWithTheDatabaseText) {
  Fixture db;
  struct Case {
    // A single INSERT, UPDATE or DELETE that the schema must refuse. UPDATEs without WHERE touch
    // the one fixture row of that table.
    std::string sql;
    // The whole error string expected from Pool::execute. It includes the "error returned from
    // database: (code: N)" prefix, so a change in how errors are wrapped fails every case.
    std::string text;
  };
  // Some rows differ from the fixture in exactly one value, so only one rule can fire. For
  // example, the second installation_identity insert reuses singleton 1. It passes CHECK
  // (singleton = 1) and then collides with the fixture's key, giving 1555. With singleton 2 it
  // fails the CHECK first. The NOT NULL case reports code 1299 and names students.display_name.
  const Case cases[] = {
      {"INSERT INTO students VALUES ('s9', 'w1', 'C', '初一', 'c', 'u', '{}')",
       check_failed("grade IN ('高中', '高一', '高二', '高三')")},
      {"INSERT INTO students VALUES ('s9', 'w1', NULL, '高一', 'c', 'u', '{}')",
       "error returned from database: (code: 1299) NOT NULL constraint failed: students.display_name"},
      {"INSERT INTO tasks VALUES ('t9', 'w1', 'nobody', 'active', NULL, 'c', 'u', '{}')", kFk},
      {"INSERT INTO artifacts VALUES ('a9', 'w1', 's1', 't1', 'draft', 0, 'c', 'u', '{}')", check_failed("version > 0")},
      {"INSERT INTO artifacts VALUES ('a9', 'w1', 'nobody', 't1', 'draft', 1, 'c', 'u', '{}')", kFk},
      {"INSERT INTO mutations VALUES ('mu2', 'key-1', 'w1', 's1', 'a1', 'committed', NULL, '{}', 'c', 'u')",
       unique_failed("mutations.idempotency_key")},
      {"INSERT INTO mutations VALUES ('mu2', 'key-2', 'w1', 's1', 'a1', 'done', NULL, '{}', 'c', 'u')",
       check_failed("state IN ('proposed', 'committed', 'reverted')")},
      {"INSERT INTO tool_audit_events VALUES ('e2', 'r1', 'call-1', 'w1', 's1', 'x', 'read', 'ok', 'c', '{}')",
       unique_failed("tool_audit_events.run_id, tool_audit_events.tool_call_id")},
      {"INSERT INTO tool_audit_events VALUES ('e2', 'r1', 'call-2', 'w1', 's1', 'x', 'delete', 'ok', 'c', '{}')",
       check_failed("risk IN ('read', 'write', 'external')")},
      {"UPDATE model_runs SET attempt = 0", check_failed("attempt > 0")},
      {"UPDATE model_runs SET status = 'paused'",
       check_failed("status IN ('running', 'completed', 'failed', 'cancelled', 'interrupted')")},
      {"UPDATE model_runs SET input_tokens = -1", check_failed("input_tokens >= 0")},
      {"UPDATE model_runs SET output_tokens = -1", check_failed("output_tokens >= 0")},
      {"UPDATE model_runs SET cost_cny = -0.01", check_failed("cost_cny >= 0")},
      {"UPDATE model_runs SET cost_status = 'estimated'",
       check_failed("cost_status IN ('calculated', 'pricing_unverified')")},
      {"INSERT INTO evidence_imports VALUES ('ev2', 'w1', 's1', 'b.pdf', 'application/pdf', 'abc', 3, 'x/b.pdf', 'i')",
       unique_failed("evidence_imports.workspace_id, evidence_imports.student_id, evidence_imports.sha256")},
      {"INSERT INTO installation_identity VALUES (2, 'device-2', "
       "'1111111111111111111111111111111111111111111111111111111111111111', '1')",
       check_failed("singleton = 1")},
      {"INSERT INTO installation_identity VALUES (1, 'device-2', "
       "'1111111111111111111111111111111111111111111111111111111111111111', '1')",
       "error returned from database: (code: 1555) UNIQUE constraint failed: installation_identity.singleton"},
      {"UPDATE installation_identity SET fingerprint_hash = 'abc'", check_failed("length(fingerprint_hash) = 64")},
      {"INSERT INTO conversations VALUES ('c2', 'w1', 's1', 'primary', 'T', 'c', 'u', NULL, '{}')",
       unique_failed("conversations.workspace_id, conversations.student_id, conversations.kind")},
      {"INSERT INTO conversations VALUES ('c2', 'w1', 's2', 'side', 'T', 'c', 'u', NULL, '{}')",
       check_failed("kind IN ('primary')")},
      {"INSERT INTO conversation_messages VALUES ('m2', 'c1', 'w1', 's1', 'tool', 'message', NULL, 'c', '{}')",
       check_failed("role IN ('user', 'assistant', 'system')")},
      {"INSERT INTO conversation_messages VALUES ('m2', 'c1', 'w1', 's1', 'user', 'note', NULL, 'c', '{}')",
       check_failed("kind IN ('message', 'status', 'artifact_notice', 'source_notice')")},
      {"INSERT INTO conversation_messages VALUES ('m2', 'c1', 'w1', 's1', 'user', 'message', 'no-task', 'c', '{}')",
       kFk},
      {"INSERT INTO memory_observations VALUES ('o2', 'w1', 's1', 'stale', 'pending', 'o', NULL, 'c', 'u', '{}')",
       check_failed("status IN ('active', 'expired', 'excluded')")},
      {"INSERT INTO memory_observations VALUES ('o2', 'w1', 's1', 'active', 'maybe', 'o', NULL, 'c', 'u', '{}')",
       check_failed("verification_status IN ('pending', 'confirmed', 'disputed')")},
      {"INSERT INTO stage_reviews VALUES ('sr2', 'w1', 's1', 'p0', 'p1', 'no-artifact', 'c', '{}')", kFk},
      {"INSERT INTO scheduled_tasks VALUES ('st2', 'w1', 's1', 'waiting', NULL, NULL, NULL, 'c', 'u', '{}')",
       check_failed("status IN ('active', 'paused', 'completed', 'cancelled')")},
      {"INSERT INTO installed_skills VALUES ('sk2', 'w1', 'nobody', 'official', 'enabled', 'c', 'u', '{}')", kFk},
      {"INSERT INTO installed_skills VALUES ('sk2', 'w1', NULL, 'market', 'enabled', 'c', 'u', '{}')",
       check_failed("source IN ('official', 'third_party', 'family_private')")},
      {"INSERT INTO installed_skills VALUES ('sk2', 'w1', NULL, 'official', 'broken', 'c', 'u', '{}')",
       check_failed("status IN ('enabled', 'disabled', 'quarantined')")},
      {"UPDATE workspace_file_index SET extractor_revision = 0", check_failed("extractor_revision >= 1")},
      {"UPDATE workspace_file_index SET size_bytes = -1", check_failed("size_bytes >= 0")},
      {"UPDATE workspace_file_index SET modified_millis = -1", check_failed("modified_millis >= 0")},
      {"UPDATE workspace_file_index SET extraction_status = 'partial'",
       check_failed("extraction_status IN ('text', 'title_only', 'unreadable')")},
      {"INSERT INTO workspace_file_index (workspace_id, student_id, relative_path, title, extension, size_bytes, "
       "modified_millis, content_text, extraction_status, indexed_at) "
       "VALUES ('w1', 's1', 'a.txt', 'a', 'txt', 0, 0, '', 'text', 'i')",
       "error returned from database: (code: 1555) UNIQUE constraint failed: workspace_file_index.workspace_id, "
       "workspace_file_index.student_id, workspace_file_index.relative_path"},
      {"UPDATE support_component_versions SET status = 'gone'", check_failed("status IN ('ready', 'inactive', 'broken')")},
      {"INSERT INTO support_component_state VALUES ('other', '1.0.0', NULL, 'u')", kFk},
      {"UPDATE support_component_state SET previous_version = '0.9.0'", kFk},
      {"DELETE FROM support_component_versions", kFk},
      {"INSERT INTO support_component_events VALUES ('ce1', 'comp', NULL, 'uninstall', 'succeeded', 'o', '{}')",
       check_failed("action IN ('install', 'verify', 'upgrade', 'rollback', 'failure')")},
      {"INSERT INTO support_component_events VALUES ('ce1', 'comp', NULL, 'install', 'partial', 'o', '{}')",
       check_failed("outcome IN ('succeeded', 'failed')")},
      {"UPDATE knowledge_pack_versions SET content_bytes = 0", check_failed("content_bytes > 0")},
      {"UPDATE knowledge_pack_versions SET entry_count = 0", check_failed("entry_count > 0")},
      {"INSERT INTO knowledge_pack_state VALUES ('other-pack', '1', NULL, 'u')", kFk},
      {"INSERT INTO knowledge_pack_events VALUES ('ke1', 'pack', NULL, 'rollback', 'failed', 'o', '{}')",
       check_failed("action IN ('install', 'verify', 'upgrade', 'uninstall', 'failure')")},
      {"INSERT INTO vocabulary_items VALUES ('v2', 'w1', 's1', 'apple', 'active', 'd', 'c', 'u', '{}')",
       unique_failed("vocabulary_items.workspace_id, vocabulary_items.student_id, vocabulary_items.normalized_term")},
      {"INSERT INTO vocabulary_items VALUES ('v2', 'w1', 's1', 'pear', 'active', 'd', 'c', 'u', '{\"a\":')",
       check_failed("json_valid(payload_json)")},
      {"INSERT INTO vocabulary_items VALUES ('v2', 'w1', 's1', 'pear', 'deleted', 'd', 'c', 'u', '{}')",
       check_failed("status IN ('active', 'archived')")},
      {"INSERT INTO vocabulary_review_logs VALUES ('l2', 'v1', 'w1', 's1', 'recalled', 'meaning', 'r', 'n', -1, '{}')",
       check_failed("scheduled_days >= 0")},
      {"INSERT INTO vocabulary_review_logs VALUES ('l2', 'v1', 'w1', 's1', 'easy', 'meaning', 'r', 'n', 1, '{}')",
       check_failed("rating IN ('forgotten', 'uncertain', 'recalled', 'mastered')")},
      {"INSERT INTO vocabulary_review_logs VALUES ('l2', 'v1', 'w1', 's1', 'recalled', 'dictation', 'r', 'n', 1, '{}')",
       check_failed("practice_mode IN ('self_assessment', 'meaning', 'spelling', 'cloze', 'usage')")},
      {"INSERT INTO vocabulary_review_logs VALUES ('l2', 'nothing', 'w1', 's1', 'recalled', 'meaning', 'r', 'n', 1, '{}')",
       kFk},
  };
  // ASSERT_FALSE ends the test at the first statement that is accepted. A statement that succeeded
  // would have changed the fixture, and every later case would then run against different rows.
  for (const auto& c : cases) {
    auto outcome = db.pool->execute(c.sql);
    ASSERT_FALSE(outcome) << c.sql;
    // Streaming c.sql labels a mismatch with the statement that produced it, since all cases share
    // this one loop.
    EXPECT_EQ(outcome.error(), c.text) << c.sql;
  }
}

// These statements must all succeed on top of the fixture. EXPECT_TRUE lets the remaining
// statements run after one refusal. The list still has an order dependency: the UPDATE of
// support_component_state needs the ('comp', '2.0.0') versions row inserted just before it.
TEST(DbConstraints, RowsTheRulesAllow) {
  Fixture db;
  // Each comment inside the list names which rule the following rows show to be permissive. The
  // '[1]' and '"x"' payloads pass json_valid even though they are not objects.
  const char* accepted[] = {
      // NULL references and the vocabulary tables' nullable ids.
      "INSERT INTO conversation_messages VALUES ('m2', 'c1', 'w1', 's1', 'system', 'status', NULL, 'c', '{}')",
      "INSERT INTO stage_reviews VALUES ('sr2', 'w1', 's1', 'p0', 'p1', NULL, 'c', '{}')",
      "INSERT INTO vocabulary_items VALUES (NULL, 'w1', 's1', 'pear', 'archived', 'd', 'c', 'u', '[1]')",
      // The same term for another student of the workspace.
      "INSERT INTO vocabulary_items VALUES ('v3', 'w1', 's2', 'apple', 'active', 'd', 'c', 'u', '\"x\"')",
      // Events without a versions row: the events tables have no foreign keys.
      "INSERT INTO knowledge_pack_events VALUES ('ke1', 'pack', '9', 'failure', 'failed', 'o', '{}')",
      "INSERT INTO support_component_events VALUES ('ce1', 'x', NULL, 'rollback', 'succeeded', 'o', '{}')",
      // A state row naming a version of another component is still refused
      // below; one naming its own second version is fine.
      "INSERT INTO support_component_versions VALUES ('comp', '2.0.0', 'C', 'methods', 'ready', 'f', 'p', 'h', '{}', 'i', 'v')",
      "UPDATE support_component_state SET active_version = '2.0.0', previous_version = '1.0.0'",
  };
  // The SQL text is attached so a refused statement can be identified in the test output.
  for (const char* sql : accepted) EXPECT_TRUE(db.pool->execute(sql)) << sql;
  // The fixture's workspace_file_index insert leaves extractor_revision out of its column list.
  // This count shows an omitted value becomes 1, the lowest value the ">= 1" CHECK allows.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM workspace_file_index WHERE extractor_revision = 1"), 1);
  // Adds a version 3.0.0 that exists only for component 'other'. A version string with a matching
  // row somewhere is then available to the next statement.
  must(db.pool->execute("INSERT INTO support_component_versions VALUES ('other', '3.0.0', 'O', 'k', 'ready', 'f', 'p', "
                        "'h', '{}', 'i', 'v')"));
  // Setting comp's active_version to '3.0.0' is refused even though a versions row with that
  // version exists. This shows the foreign key matches the (component, version) pair, not the
  // version alone.
  EXPECT_EQ(db.pool->execute("UPDATE support_component_state SET active_version = '3.0.0'").error(), kFk);
}

// Two blocks, each with a fresh Fixture. The workspace delete in the second block then starts from
// the full row set, not from what the first block's deletes left.
TEST(DbConstraints, DeletesCascadeOrSetNullAsDeclared) {
  {
    Fixture db;
    // Deleting t1 cascades to artifact a1. Because a1 is gone, stage_reviews.artifact_id is set to
    // NULL, so one delete reaches through two tables. conversation_messages.task_id is set to NULL
    // directly. The model_runs and mutations rows survive, including mutation mu1, whose artifact
    // a1 has just been removed.
    must(db.pool->execute("DELETE FROM tasks WHERE id = ?", "t1"));
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM artifacts"), 0);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM model_runs"), 1);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM mutations"), 1);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM conversation_messages WHERE task_id IS NULL"), 1);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM stage_reviews WHERE artifact_id IS NULL"), 1);

    // Review logs go with their vocabulary item, and messages go with their conversation. Here m1
    // is removed even though its task_id was already NULL.
    must(db.pool->execute("DELETE FROM vocabulary_items WHERE id = ?", "v1"));
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM vocabulary_review_logs"), 0);
    must(db.pool->execute("DELETE FROM conversations WHERE id = ?", "c1"));
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM conversation_messages"), 0);
  }
  {
    Fixture db;
    // Removing w1 must empty every listed table. Deletes either cascade from workspaces directly
    // or run through students, tasks, artifacts, conversations and vocabulary items.
    must(db.pool->execute("DELETE FROM workspaces WHERE id = ?", "w1"));
    for (const char* table :
         {"students", "tasks", "artifacts", "mutations", "model_runs", "evidence_imports", "conversations",
          "conversation_messages", "memory_observations", "stage_reviews", "scheduled_tasks", "installed_skills",
          "workspace_file_index", "vocabulary_items", "vocabulary_review_logs"}) {
      EXPECT_EQ(db.count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    }
    // The audit event and the installation identity survive the workspace delete. The
    // installation_identity table has no workspace column at all.
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM tool_audit_events"), 1);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM installation_identity"), 1);
  }
}

}  // namespace
}  // namespace quorvellin::db
