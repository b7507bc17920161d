#pragma once
// Start-up of the database: open quorvellin.db in the data directory, apply
// the pending migrations, recover the model runs left running, and answer the
// pool with the highest recorded migration version.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/result.hpp"
#include "db/pool.hpp"

namespace quorvellin::db {

inline constexpr std::string_view kDatabaseFileName = "quorvellin.db";

struct OpenedDatabase {
  std::shared_ptr<Pool> pool;
  std::int64_t latest_migration;
};

// The pool on `data_dir`/quorvellin.db with its first connection open.
Result<std::shared_ptr<Pool>> open_database_pool(const std::filesystem::path& data_dir,
                                                 const PoolOptions& options = {});

Result<OpenedDatabase> open_and_migrate_database(const std::filesystem::path& data_dir);
// The same with other pool options (tests shorten the wait).
Result<OpenedDatabase> open_and_migrate_database(const std::filesystem::path& data_dir,
                                                 const PoolOptions& options);

}  // namespace quorvellin::db

