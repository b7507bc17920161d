/*
 * Opens the pool on the database file in `data_dir`, applies pending migrations, then closes
 * interrupted model runs, in that order. The first failing step ends the call with its error.
 */
#include "db/database.hpp"

#include "db/migrations.hpp"
#include "db/recovery.hpp"

namespace quorvellin::db {

Result<std::shared_ptr<Pool>> open_database_pool(const std::filesystem::path& data_dir, const PoolOptions& options) {
  return Pool::open(data_dir / kDatabaseFileName, options);
}

Result<OpenedDatabase> open_and_migrate_database(const std::filesystem::path& data_dir) {
  return open_and_migrate_database(data_dir, PoolOptions{});
}

Result<OpenedDatabase> open_and_migrate_database(const std::filesystem::path& data_dir, const PoolOptions& options) {
  auto pool = QV_TRY(open_database_pool(data_dir, options));
  QV_CHECK(apply_migrations(*pool));
  QV_CHECK(recover_interrupted_model_runs(*pool));
  // This is read after migrating, so it counts the versions just applied. An empty ledger gives 0.
  const std::int64_t latest = QV_TRY(latest_migration_version(*pool));
  return OpenedDatabase{std::move(pool), latest};
}

}  // namespace quorvellin::db
