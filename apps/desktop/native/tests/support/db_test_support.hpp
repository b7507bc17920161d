#pragma once
// Helpers for the database tests: a private directory per test and databases
// migrated only up to a given version.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/database.hpp"
#include "db/migrations.hpp"
#include "support/child_process.hpp"

namespace quorvellin::testing {

// The built-in migrations with a version at most `highest`, minus `skip`.
inline std::vector<db::Migration> migrations_up_to(std::int64_t highest, std::int64_t skip = -1) {
  std::vector<db::Migration> list;
  for (const auto& migration : db::migrations()) {
    if (migration.version <= highest && migration.version != skip) list.push_back(migration);
  }
  return list;
}

// Value of a Result in a test, failing the test with its text otherwise.
template <class R>
auto must(R&& result) {
  if (!result) {
    ADD_FAILURE() << result.error();
    throw std::runtime_error(result.error());
  }
  if constexpr (!std::is_void_v<typename std::remove_cvref_t<R>::value_type>) return std::move(*result);
}

}  // namespace quorvellin::testing
