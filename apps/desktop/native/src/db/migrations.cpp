#include "db/migrations.hpp"

#include <algorithm>
#include <charconv>

#include "core/helpers.hpp"
#include "db/migration_scripts.hpp"

namespace quorvellin::db {

namespace {

// Rebuilds `students`: must run with foreign keys off, or dropping the old
// table would cascade into every row that belongs to a student.
constexpr std::int64_t kStudentRebuildVersion = 10;

std::vector<Migration> load_embedded() {
  std::vector<Migration> list;
  for (const auto& script : embedded_migration_scripts()) {
    std::string_view name = script.file_name;
    if (name.ends_with(".sql")) name.remove_suffix(4);
    std::int64_t version = 0;
    const auto digits = name.substr(0, name.find('_'));
    std::from_chars(digits.data(), digits.data() + digits.size(), version);
    list.push_back(Migration{version, name, script.text});
  }
  std::sort(list.begin(), list.end(), [](const Migration& a, const Migration& b) { return a.version < b.version; });
  return list;
}

Status record_version(Connection& connection, std::int64_t version) {
  QV_CHECK(connection.execute("INSERT INTO _quorvellin_migrations (version, applied_at) VALUES (?, ?)", version,
                              unix_millis_string()));
  return {};
}

Status apply_in_transaction(Pool& pool, const Migration& migration) {
  auto transaction = QV_TRY(pool.begin());
  QV_CHECK(transaction->execute_script(migration.script));
  QV_CHECK(record_version(transaction.connection(), migration.version));
  return transaction.commit();
}

// The rebuild runs with enforcement off on one connection. Its foreign keys
// are checked before the commit, so a violation leaves nothing behind and the
// next start checks again.
Status apply_student_rebuild(Pool& pool, const Migration& migration) {
  auto connection = QV_TRY(pool.acquire());
  QV_CHECK(connection->execute("PRAGMA foreign_keys = OFF"));
  auto outcome = [&]() -> Status {
    auto transaction = QV_TRY(connection->begin());
    QV_CHECK(transaction->execute_script(migration.script));
    QV_CHECK(record_version(transaction.connection(), migration.version));
    if (QV_TRY(transaction->fetch_optional("PRAGMA foreign_key_check"))) {
      QV_CHECK(transaction.rollback());
      return fail(std::string(kGradeMigrationCheckText));
    }
    return transaction.commit();
  }();
  // The connection goes back to the pool only with enforcement on again.
  if (auto restored = connection->execute("PRAGMA foreign_keys = ON"); !restored) {
    connection.discard();
    if (outcome) return fail(std::move(restored).error());
  }
  return outcome;
}

}  // namespace

const std::vector<Migration>& migrations() {
  static const std::vector<Migration> list = load_embedded();
  return list;
}

Status apply_migrations(Pool& pool) { return apply_migrations(pool, migrations()); }

Status apply_migrations(Pool& pool, const std::vector<Migration>& list) {
  QV_CHECK(pool.execute(
      "CREATE TABLE IF NOT EXISTS _quorvellin_migrations (version INTEGER PRIMARY KEY NOT NULL, applied_at TEXT NOT NULL)"));
  for (const auto& migration : list) {
    auto count = QV_TRY(pool.fetch_one("SELECT COUNT(*) FROM _quorvellin_migrations WHERE version = ?",
                                       migration.version));
    if (QV_TRY(count.get<std::int64_t>(0)) == 1) continue;
    if (migration.version == kStudentRebuildVersion) {
      QV_CHECK(apply_student_rebuild(pool, migration));
    } else {
      QV_CHECK(apply_in_transaction(pool, migration));
    }
  }
  return {};
}

Result<std::int64_t> latest_migration_version(Pool& pool) {
  auto row = QV_TRY(pool.fetch_one("SELECT COALESCE(MAX(version), 0) FROM _quorvellin_migrations"));
  return row.get<std::int64_t>(0);
}

}  // namespace quorvellin::db
