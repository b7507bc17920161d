// The schema of a new database read back from SQLite and compared with the
// tables, columns, keys and indexes the product relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "db/database.hpp"
#include "support/db_test_support.hpp"

namespace quorvellin::db {
namespace {

using testing::must;
using testing::TempDir;

// A TableShape is a text digest of one table. The defaulted == compares all three parts, and a
// mismatch in any part fails the test for that table.
struct TableShape {
  // "name TYPE [NN] [PKn] [=default]" in column order.
  std::string columns;
  // "(from) table(to) ON-DELETE", sorted.
  std::string foreign_keys;
  // "name(col, col DESC)" for created indexes, "unique(col, ...)" for UNIQUE
  // constraints, sorted.
  std::string indexes;
  bool operator==(const TableShape&) const = default;
};

// Printing each part on its own line lets a failed EXPECT_EQ show which part of the table differs.
std::ostream& operator<<(std::ostream& out, const TableShape& shape) {
  return out << "\n  columns: " << shape.columns << "\n  fks: " << shape.foreign_keys
             << "\n  indexes: " << shape.indexes;
}

std::string joined(std::vector<std::string> parts, bool sort) {
  if (sort) std::sort(parts.begin(), parts.end());
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

TableShape read_shape(Pool& pool, const std::string& table) {
  TableShape shape;
  // Table names come from sqlite_master; pragma functions take them bound.
  std::vector<std::string> columns;
  for (const auto& row : must(pool.fetch_all("SELECT name, type, \"notnull\", pk, dflt_value FROM pragma_table_info(?)",
                                             table))) {
    std::string column = must(row.get<std::string>(0)) + " " + must(row.get<std::string>(1));
    if (must(row.get<std::int64_t>(2))) column += " NN";
    if (auto pk = must(row.get<std::int64_t>(3))) column += fmt::format(" PK{}", pk);
    if (auto dflt = must(row.get<std::optional<std::string>>(4))) column += " =" + *dflt;
    columns.push_back(column);
  }
  shape.columns = joined(columns, false);

  std::map<std::int64_t, std::pair<std::vector<std::string>, std::string>> keys;
  std::map<std::int64_t, std::vector<std::string>> targets;
  for (const auto& row : must(pool.fetch_all(
           "SELECT id, \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list(?) ORDER BY id, seq", table))) {
    const auto id = must(row.get<std::int64_t>(0));
    keys[id].first.push_back(must(row.get<std::string>(1)));
    keys[id].second = must(row.get<std::string>(2));
    targets[id].push_back(must(row.get<std::string>(3)));
    // Each row first overwrites the table name and then appends the action. So a key with several
    // columns still ends up with a single "|action" suffix.
    keys[id].second += "|" + must(row.get<std::string>(4));
  }
  std::vector<std::string> fks;
  for (const auto& [id, key] : keys) {
    // The text is split at the first bar, which assumes table names contain no '|'. For example, a
    // two-column key rebuilds as "(component_id, active_version)
    // support_component_versions(component_id, version) NO ACTION".
    const auto bar = key.second.find('|');
    fks.push_back(fmt::format("({}) {}({}) {}", fmt::join(key.first, ", "), key.second.substr(0, bar),
                              fmt::join(targets[id], ", "), key.second.substr(bar + 1)));
  }
  shape.foreign_keys = joined(fks, true);

  std::vector<std::string> indexes;
  for (const auto& row : must(pool.fetch_all("SELECT name, \"unique\", origin FROM pragma_index_list(?)", table))) {
    const auto name = must(row.get<std::string>(0));
    const auto origin = must(row.get<std::string>(2));
    // The primary key's own index is skipped, because the PKn column markers already describe it.
    if (origin == "pk") continue;
    std::vector<std::string> parts;
    // key = 1 keeps only the indexed columns and drops the extra rowid entry that xinfo lists. A
    // desc of 1 adds " DESC", as in imported_at DESC.
    for (const auto& col : must(pool.fetch_all("SELECT name, \"desc\" FROM pragma_index_xinfo(?) WHERE key = 1 ORDER BY seqno",
                                               name))) {
      parts.push_back(must(col.get<std::string>(0)) + (must(col.get<std::int64_t>(1)) ? " DESC" : ""));
    }
    const bool unique = must(row.get<std::int64_t>(1)) != 0;
    // A UNIQUE constraint's index has a generated name, so it is shown as "unique(...)". Created
    // indexes keep their name, with a "unique " prefix only if they were declared unique.
    indexes.push_back(fmt::format("{}({})", origin == "u" ? std::string("unique") : (unique ? "unique " : "") + name,
                                  fmt::join(parts, ", ")));
  }
  shape.indexes = joined(indexes, true);
  return shape;
}

// The schema after all migrations, written from the product's table definitions.
const std::map<std::string, TableShape>& expected_schema() {
  // The map is built once, on first use. A TEXT primary key without NOT NULL, as in the vocabulary
  // tables, is recorded with PK1 but no NN, because SQLite lets such a key hold NULL.
  static const std::map<std::string, TableShape> schema = {
      {"_quorvellin_migrations", {"version INTEGER NN PK1; applied_at TEXT NN", "", ""}},
      {"workspaces",
       {"id TEXT NN PK1; name TEXT NN; current_student_id TEXT NN; created_at TEXT NN; updated_at TEXT NN; "
        "payload_json TEXT NN",
        "", ""}},
      {"students",
       {"id TEXT NN PK1; workspace_id TEXT NN; display_name TEXT NN; grade TEXT NN; created_at TEXT NN; "
        "updated_at TEXT NN; payload_json TEXT NN",
        "(workspace_id) workspaces(id) CASCADE", "idx_students_workspace(workspace_id)"}},
      {"tasks",
       {"id TEXT NN PK1; workspace_id TEXT NN; student_id TEXT NN; status TEXT NN; skill_id TEXT; "
        "created_at TEXT NN; updated_at TEXT NN; payload_json TEXT NN",
        "(student_id) students(id) CASCADE; (workspace_id) workspaces(id) CASCADE",
        "idx_tasks_scope(workspace_id, student_id, updated_at)"}},
      {"artifacts",
       {"id TEXT NN PK1; workspace_id TEXT NN; student_id TEXT NN; task_id TEXT NN; status TEXT NN; "
        "version INTEGER NN; created_at TEXT NN; updated_at TEXT NN; payload_json TEXT NN",
        "(student_id) students(id) CASCADE; (task_id) tasks(id) CASCADE; (workspace_id) workspaces(id) CASCADE",
        "idx_artifacts_scope(workspace_id, student_id, task_id)"}},
      {"mutations",
       {"id TEXT NN PK1; idempotency_key TEXT NN; workspace_id TEXT NN; student_id TEXT NN; target_id TEXT NN; "
        "state TEXT NN; before_json TEXT; after_json TEXT NN; created_at TEXT NN; updated_at TEXT NN",
        "(student_id) students(id) CASCADE; (workspace_id) workspaces(id) CASCADE",
        "idx_mutations_target(workspace_id, student_id, target_id, updated_at); unique(idempotency_key)"}},
      {"tool_audit_events",
       {"id TEXT NN PK1; run_id TEXT NN; tool_call_id TEXT NN; workspace_id TEXT NN; student_id TEXT NN; "
        "tool_name TEXT NN; risk TEXT NN; outcome TEXT NN; created_at TEXT NN; details_json TEXT NN",
        "", "idx_tool_audit_scope(workspace_id, student_id, created_at); unique(run_id, tool_call_id)"}},
      {"model_runs",
       {"id TEXT NN PK1; workspace_id TEXT NN; student_id TEXT NN; skill_id TEXT NN; provider_id TEXT NN; "
        "model_id TEXT NN; status TEXT NN; attempt INTEGER NN; started_at TEXT NN; updated_at TEXT NN; "
        "error_code TEXT; output_text TEXT; input_tokens INTEGER; output_tokens INTEGER; cost_cny REAL; "
        "cost_status TEXT; resume_payload_json TEXT",
        "(student_id) students(id) CASCADE; (workspace_id) workspaces(id) CASCADE",
        "idx_model_runs_scope(workspace_id, student_id, updated_at); idx_model_runs_status(status, updated_at)"}},
      {"evidence_imports",
       {"id TEXT NN PK1; workspace_id TEXT NN; student_id TEXT NN; display_name TEXT NN; media_type TEXT NN; "
        "sha256 TEXT NN; byte_length INTEGER NN; stored_rel_path TEXT NN; imported_at TEXT NN",
        "(student_id) students(id) CASCADE; (workspace_id) workspaces(id) CASCADE",
        "idx_evidence_imports_scope(workspace_id, student_id, imported_at DESC); "
        "unique(workspace_id, student_id, sha256)"}},
      {"installation_identity",
       {"singleton INTEGER NN PK1; device_instance_id TEXT NN; fingerprint_hash TEXT NN; created_at TEXT NN", "",
        "unique(device_instance_id); unique(fingerprint_hash)"}},
      {"conversations",
       {"id TEXT NN PK1; workspace_id TEXT NN; student_id TEXT NN; kind TEXT NN; title TEXT NN; "
        "created_at TEXT NN; updated_at TEXT NN; last_message_at TEXT; payload_json TEXT NN",
        "(student_id) students(id) CASCADE; (workspace_id) workspaces(id) CASCADE",
        "idx_conversations_scope(workspace_id, student_id, updated_at); unique(workspace_id, student_id, kind)"}},
      {"conversation_messages",
       {"id TEXT NN PK1; conversation_id TEXT NN; workspace_id TEXT NN; student_id TEXT NN; role TEXT NN; "
        "kind TEXT NN; task_id TEXT; created_at TEXT NN; payload_json TEXT NN",
        "(conversation_id) conversations(id) CASCADE; (student_id) students(id) CASCADE; "
        "(task_id) tasks(id) SET NULL; (workspace_id) workspaces(id) CASCADE",
        "idx_conversation_messages_scope(workspace_id, student_id, conversation_id, created_at)"}},
      {"memory_observations",
       {"id TEXT NN PK1; workspace_id TEXT NN; student_id TEXT NN; status TEXT NN; verification_status TEXT NN; "
        "observed_at TEXT NN; expires_at TEXT; created_at TEXT NN; updated_at TEXT NN; payload_json TEXT NN",
        "(student_id) students(id) CASCADE; (workspace_id) workspaces(id) CASCADE",
        "idx_memory_observations_scope(workspace_id, student_id, status, updated_at)"}},
      {"stage_reviews",
       {"id TEXT NN PK1; workspace_id TEXT NN; student_id TEXT NN; period_start TEXT NN; period_end TEXT NN; "
        "artifact_id TEXT; created_at TEXT NN; payload_json TEXT NN",
        "(artifact_id) artifacts(id) SET NULL; (student_id) students(id) CASCADE; "
        "(workspace_id) workspaces(id) CASCADE",
        "idx_stage_reviews_scope(workspace_id, student_id, period_end)"}},
      {"scheduled_tasks",
       {"id TEXT NN PK1; workspace_id TEXT NN; student_id TEXT NN; status TEXT NN; due_at TEXT; "
        "last_evaluated_at TEXT; last_run_at TEXT; created_at TEXT NN; updated_at TEXT NN; payload_json TEXT NN",
        "(student_id) students(id) CASCADE; (workspace_id) workspaces(id) CASCADE",
        "idx_scheduled_tasks_scope(workspace_id, student_id, status, due_at)"}},
      {"installed_skills",
       {"id TEXT NN PK1; workspace_id TEXT NN; student_id TEXT; source TEXT NN; status TEXT NN; "
        "created_at TEXT NN; updated_at TEXT NN; payload_json TEXT NN",
        "(student_id) students(id) CASCADE; (workspace_id) workspaces(id) CASCADE",
        "idx_installed_skills_scope(workspace_id, student_id, status, updated_at)"}},
      {"workspace_file_index",
       {"workspace_id TEXT NN PK1; student_id TEXT NN PK2; relative_path TEXT NN PK3; title TEXT NN; "
        "extension TEXT NN; size_bytes INTEGER NN; modified_millis INTEGER NN; content_text TEXT NN; "
        "extraction_status TEXT NN; indexed_at TEXT NN; extractor_revision INTEGER NN =1",
        "(student_id) students(id) CASCADE; (workspace_id) workspaces(id) CASCADE",
        "idx_workspace_file_index_scope(workspace_id, student_id, indexed_at)"}},
      {"support_component_versions",
       {"component_id TEXT NN PK1; version TEXT NN PK2; display_name TEXT NN; kind TEXT NN; status TEXT NN; "
        "root_fingerprint TEXT NN; relative_path TEXT NN; sha256 TEXT NN; manifest_json TEXT NN; "
        "installed_at TEXT NN; verified_at TEXT NN",
        "", ""}},
      {"support_component_state",
       {"component_id TEXT NN PK1; active_version TEXT NN; previous_version TEXT; updated_at TEXT NN",
        "(component_id, active_version) support_component_versions(component_id, version) NO ACTION; "
        "(component_id, previous_version) support_component_versions(component_id, version) NO ACTION",
        ""}},
      {"support_component_events",
       {"id TEXT NN PK1; component_id TEXT NN; version TEXT; action TEXT NN; outcome TEXT NN; "
        "occurred_at TEXT NN; details_json TEXT NN",
        "", "idx_support_component_events(component_id, occurred_at)"}},
      {"knowledge_pack_versions",
       {"pack_id TEXT NN PK1; version TEXT NN PK2; display_name TEXT NN; status TEXT NN; "
        "root_fingerprint TEXT NN; relative_path TEXT NN; sha256 TEXT NN; content_bytes INTEGER NN; "
        "entry_count INTEGER NN; manifest_json TEXT NN; installed_at TEXT NN; verified_at TEXT NN",
        "", ""}},
      {"knowledge_pack_state",
       {"pack_id TEXT NN PK1; active_version TEXT NN; previous_version TEXT; updated_at TEXT NN",
        "(pack_id, active_version) knowledge_pack_versions(pack_id, version) NO ACTION; "
        "(pack_id, previous_version) knowledge_pack_versions(pack_id, version) NO ACTION",
        ""}},
      {"knowledge_pack_events",
       {"id TEXT NN PK1; pack_id TEXT NN; version TEXT; action TEXT NN; outcome TEXT NN; occurred_at TEXT NN; "
        "details_json TEXT NN",
        "", "idx_knowledge_pack_events(pack_id, occurred_at)"}},
      {"vocabulary_items",
       {"id TEXT PK1; workspace_id TEXT NN; student_id TEXT NN; normalized_term TEXT NN; status TEXT NN; "
        "due_at TEXT NN; created_at TEXT NN; updated_at TEXT NN; payload_json TEXT NN",
        "(student_id) students(id) CASCADE; (workspace_id) workspaces(id) CASCADE",
        "idx_vocabulary_items_due(workspace_id, student_id, status, due_at); "
        "unique(workspace_id, student_id, normalized_term)"}},
      {"vocabulary_review_logs",
       {"id TEXT PK1; vocabulary_item_id TEXT NN; workspace_id TEXT NN; student_id TEXT NN; rating TEXT NN; "
        "practice_mode TEXT NN; reviewed_at TEXT NN; next_due_at TEXT NN; scheduled_days INTEGER NN; "
        "payload_json TEXT NN",
        "(student_id) students(id) CASCADE; (vocabulary_item_id) vocabulary_items(id) CASCADE; "
        "(workspace_id) workspaces(id) CASCADE",
        "idx_vocabulary_review_logs_item(vocabulary_item_id, reviewed_at); "
        "idx_vocabulary_review_logs_scope(workspace_id, student_id, reviewed_at)"}},
  };
  return schema;
}

TEST(DbSchema, NewDatabaseHasExactlyTheExpectedTablesColumnsKeysAndIndexes) {
  TempDir dir;
  auto opened = must(open_and_migrate_database(dir.path()));
  std::vector<std::string> tables;
  for (const auto& row : must(opened.pool->fetch_all(
           "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"))) {
    tables.push_back(must(row.get<std::string>(0)));
  }
  std::vector<std::string> expected_tables;
  for (const auto& [name, shape] : expected_schema()) expected_tables.push_back(name);
  EXPECT_EQ(tables, expected_tables);
  for (const auto& [name, shape] : expected_schema()) {
    EXPECT_EQ(read_shape(*opened.pool, name), shape) << "table " << name;
  }
  // Nothing else: no views, triggers or stray indexes (students_v10 is gone).
  EXPECT_EQ(must(must(opened.pool->fetch_one(
                          "SELECT COUNT(*) FROM sqlite_master WHERE type NOT IN ('table', 'index')"))
                     .get<std::int64_t>(0)),
            0);
}

TEST(DbSchema, ScriptsUseOnlyWhatThisSqliteSupports) {
  // json_object (migration 7) and json_valid (migration 14) are built in here.
  TempDir dir;
  // A pool with no migrations is enough here, because only the built-in functions are under test.
  auto pool = must(open_database_pool(dir.path()));
  // json_object keeps non-ASCII text as it is, without escaping it.
  EXPECT_EQ(must(must(pool->fetch_one("SELECT json_object('a', '持续对话', 'b', 1)")).get<std::string>(0)),
            "{\"a\":\"持续对话\",\"b\":1}");
  // A truncated object is reported as invalid, with 0.
  EXPECT_EQ(must(must(pool->fetch_one("SELECT json_valid('{\"a\":')")).get<std::int64_t>(0)), 0);
}

}  // namespace
}  // namespace quorvellin::db
