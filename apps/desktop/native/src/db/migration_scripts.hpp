#pragma once
// The migration scripts, embedded at build time from migrations/*.sql
// (cmake/db.cmake), in file-name order.
#include <span>
#include <string_view>

namespace quorvellin::db {

struct EmbeddedScript {
  std::string_view file_name;  // e.g. "0001_product_core.sql"
  std::string_view text;
};

std::span<const EmbeddedScript> embedded_migration_scripts();

}  // namespace quorvellin::db
