#pragma once
// The database pool: the one way every area reaches quorvellin.db.
//
// The shell receives it from open_and_migrate_database (db/database.hpp) and
// hands it to commands as AppContext::database (a std::shared_ptr<Pool>). At
// most 4 connections are open; they are opened on demand, each with the busy
// timeout of 5 s, WAL journal mode and foreign keys on. A borrower that finds
// all 4 in use waits its turn (first come, first served) for up to 30 s and
// then fails with "pool timed out while waiting for an open connection".
// Connections may be borrowed on any thread; one borrower uses one at a time.
//
// Values are bound by position to the `?` marks: text (std::string,
// std::string_view, const char*), integers, double, Blob, nullptr /
// std::nullopt for NULL, and std::optional of these (NULL when empty). Never
// build SQL from values.
//
// Usage:
//
//   #include "db/pool.hpp"
//   using namespace quorvellin;
//
//   // One statement (a connection is borrowed for it and given back):
//   std::int64_t changed = QV_TRY(pool->execute(
//       "UPDATE tasks SET status = ? WHERE id = ?", status, task_id));
//   db::Row row = QV_TRY(pool->fetch_one("SELECT payload_json FROM workspaces WHERE id = ?", id));
//   std::string payload = QV_TRY(row.get<std::string>(0));
//   std::optional<db::Row> maybe = QV_TRY(pool->fetch_optional("SELECT ... WHERE id = ?", id));
//   std::vector<db::Row> rows = QV_TRY(pool->fetch_all("SELECT ... WHERE student_id = ?", student));
//   auto skill = QV_TRY(rows[0].get<std::optional<std::string>>(2));   // NULL → nullopt
//
//   // Several writes as one unit (rolled back unless committed):
//   db::Transaction tx = QV_TRY(pool->begin());
//   QV_CHECK(tx->execute("DELETE FROM conversations WHERE workspace_id = ?", id));
//   for (const auto& c : conversations)
//     QV_CHECK(tx->execute("INSERT INTO conversations (id, ...) VALUES (?, ...)", c.id, ...));
//   QV_CHECK(tx.commit());
//
//   // Several statements on one connection, without a transaction:
//   db::PooledConnection conn = QV_TRY(pool->acquire());
//   QV_CHECK(conn->execute("..."));
//   db::Transaction inner = QV_TRY(conn->begin());   // or a transaction on it
//
//   // Step through a statement yourself:
//   db::Statement st = QV_TRY(conn->prepare("SELECT id, version FROM artifacts WHERE task_id = ?"));
//   QV_CHECK(st.bind(1, task_id));
//   while (QV_TRY(st.step())) { db::Row r = st.row(); ... }
//
// Failure texts that reach the front end unchanged:
//   "error returned from database: (code: N) message"  (N: SQLite's extended
//       code, e.g. 2067 "UNIQUE constraint failed: mutations.idempotency_key",
//       787 "FOREIGN KEY constraint failed", 5 "database is locked")
//   "no rows returned by a query that expected to return at least one row"
//   "pool timed out while waiting for an open connection"
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "core/result.hpp"
#include "db/connection.hpp"

namespace quorvellin::db {

inline constexpr std::string_view kPoolTimeoutText = "pool timed out while waiting for an open connection";

struct PoolOptions {
  std::size_t max_connections = 4;
  // The longest wait for a connection; tests shorten it.
  std::chrono::milliseconds acquire_timeout{30'000};
  ConnectionOptions connection{};
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Creates the pool for `file` and opens its first connection at once (it
  // stays idle in the pool); fails with that opening's text.
  static Result<std::shared_ptr<Pool>> open(std::filesystem::path file, PoolOptions options = {});

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Borrows a connection: an idle one, a newly opened one while fewer than the
  // maximum are open, else the next one given back (waiting in arrival order).
  Result<PooledConnection> acquire();

  // Begins a transaction (BEGIN IMMEDIATE) on a borrowed connection; the
  // transaction keeps the connection until it ends.
  Result<Transaction> begin();

  // One statement on a borrowed connection (see Connection).
  template <class... A>
  Result<std::int64_t> execute(std::string_view sql, const A&... values) {
    auto connection = QV_TRY(acquire());
    return connection->execute(sql, values...);
  }
  template <class... A>
  Result<Row> fetch_one(std::string_view sql, const A&... values) {
    auto connection = QV_TRY(acquire());
    return connection->fetch_one(sql, values...);
  }
  template <class... A>
  Result<std::optional<Row>> fetch_optional(std::string_view sql, const A&... values) {
    auto connection = QV_TRY(acquire());
    return connection->fetch_optional(sql, values...);
  }
  template <class... A>
  Result<std::vector<Row>> fetch_all(std::string_view sql, const A&... values) {
    auto connection = QV_TRY(acquire());
    return connection->fetch_all(sql, values...);
  }
  Status execute_script(std::string_view sql);

  const std::filesystem::path& file() const { return file_; }
  // Connections open now, idle or lent out.
  std::size_t open_connections() const;
  // Borrowers waiting for a connection now.
  std::size_t waiting_borrowers() const;

 private:
  friend class PooledConnection;
  struct Waiter;

  Pool(std::filesystem::path file, PoolOptions options);
  Result<PooledConnection> open_connection();
  void release(std::unique_ptr<Connection> connection);
  void forget_connection();
  void hand_slot_to_next_waiter();

  const std::filesystem::path file_;
  const PoolOptions options_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::deque<Waiter*> waiters_;
  // Connections open or being opened.
  std::size_t open_count_ = 0;
};

}  // namespace quorvellin::db
