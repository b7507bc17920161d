#pragma once
// The ordered migrations and the runner that applies the pending ones, each in
// one transaction together with its row in the ledger _quorvellin_migrations.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "db/pool.hpp"

namespace quorvellin::db {

struct Migration {
  std::int64_t version;
  std::string_view name;  // the script's file name without ".sql"
  std::string_view script;
};

// Versions 1-4 and 6-15 in version order, from the embedded scripts.
const std::vector<Migration>& migrations();

inline constexpr std::string_view kGradeMigrationCheckText =
    "student grade migration failed foreign-key validation";

// Creates the ledger when missing, then applies every listed migration whose
// version the ledger lacks, in list order. The first failure ends it with its
// text; migrations committed before it stay.
Status apply_migrations(Pool& pool);

// Applies `list` instead of the built-in one (tests).
Status apply_migrations(Pool& pool, const std::vector<Migration>& list);

// The highest recorded version, 0 for an empty ledger.
Result<std::int64_t> latest_migration_version(Pool& pool);

}  // namespace quorvellin::db
