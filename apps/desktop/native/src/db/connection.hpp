#pragma once
// A thin RAII layer over SQLite: one connection, its prepared statements, rows
// copied out of them, and transactions. Every failure is the text the front end
// receives, "error returned from database: (code: N) message" with SQLite's
// extended result code. Values reach SQL only through `?` marks.
//
// Most code never opens a Connection itself: it borrows one from the Pool
// (db/pool.hpp), which documents the usage.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quorvellin::db {

class Connection;
class Pool;
class Transaction;

using Blob = std::vector<std::uint8_t>;

inline constexpr std::string_view kNoRowsText =
    "no rows returned by a query that expected to return at least one row";

// One value bound to a `?` mark. Text and blobs are viewed here and copied by
// SQLite when bound, so temporaries may be passed; only a text made with
// borrowed() is bound without a copy.
class Param {
 public:
  // Text that stays alive and unchanged until the statement it is bound to
  // is reset with its bindings cleared or rebound, which a cached statement
  // is when it goes back: SQLite reads it in place. For large texts that
  // outlive the statement's use by construction.
  struct Borrowed {
    std::string_view text;
  };
  static Param borrowed(std::string_view text) {
    Param param(nullptr);
    param.value_ = Borrowed{text};
    return param;
  }

  Param(std::nullptr_t) {}
  Param(std::nullopt_t) {}
  template <std::integral T>
  Param(T value) : value_(static_cast<std::int64_t>(value)) {}
  Param(double value) : value_(value) {}
  Param(std::string_view text) : value_(text) {}
  Param(const std::string& text) : value_(std::string_view(text)) {}
  Param(const char* text) : value_(std::string_view(text)) {}
  Param(std::span<const std::uint8_t> bytes) : value_(bytes) {}
  Param(const Blob& bytes) : value_(std::span<const std::uint8_t>(bytes)) {}
  template <class T>
  Param(const std::optional<T>& value) {
    if (value) *this = Param(*value);
  }

  using Storage = std::variant<std::monostate, std::int64_t, double, std::string_view,
                               std::span<const std::uint8_t>, Borrowed>;
  const Storage& storage() const { return value_; }

 private:
  Storage value_;
};

// One column value as stored: NULL, integer, real, text or blob.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

// A row copied out of a statement; it outlives the statement and connection.
class Row {
 public:
  Row() = default;
  explicit Row(std::vector<Value> values) : values_(std::move(values)) {}

  std::size_t size() const { return values_.size(); }
  bool is_null(std::size_t column) const;
  const Value& value(std::size_t column) const { return values_.at(column); }

  // Typed access by column position (0-based). T is std::string, std::int64_t,
  // double, bool, Blob, or std::optional of one of them (NULL reads as
  // nullopt). An integer reads as double too; anything else of the wrong kind,
  // or NULL for a non-optional T, fails.
  template <class T>
  Result<T> get(std::size_t column) const;

 private:
  std::vector<Value> values_;
};

// A prepared statement of one connection. Must not outlive its connection.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds to the `?` mark at `index` (1-based, as SQLite counts).
  Status bind(int index, const Param& value);
  // Binds the values to marks 1..n.
  Status bind_all(std::span<const Param> values);
  // Advances; true when a row is ready, false when the statement is done.
  Result<bool> step();
  // The current row (after step() answered true).
  Row row() const;
  // The current row's text column without copying it; valid until the next
  // step or reset. NULL and non-text values answer nullopt.
  std::optional<std::string_view> text_view(int column) const;
  // Back to before the first step; bindings stay.
  Status reset();
  // Binds the values to marks 1..n (any further mark NULL), runs the
  // statement to its end and resets it: the rows it changed. The way to run
  // one statement for many rows.
  Result<std::int64_t> run(std::span<const Param> values);

 private:
  friend class Connection;
  Statement(Connection* connection, sqlite3_stmt* handle, std::string cache_key);
  void release();

  Connection* connection_ = nullptr;
  sqlite3_stmt* handle_ = nullptr;
  // Non-empty when the statement goes back to the connection's cache.
  std::string cache_key_;
};

struct ConnectionOptions {
  // How long a statement retries while another connection holds the lock.
  int busy_timeout_ms = 5000;
};

class Connection {
 public:
  // Opens the file read-write (created when missing), then sets the busy
  // timeout, WAL journal mode and foreign-key enforcement, in that order.
  static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& file,
                                                  const ConnectionOptions& options = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A fresh statement (not shared with the cache).
  Result<Statement> prepare(std::string_view sql);
  // The connection's cached statement for `sql`, prepared on first use; it
  // goes back to the cache, reset and with its bindings cleared, when
  // destroyed. While it is held, a use of the same text prepares its own.
  Result<Statement> prepare_cached(std::string_view sql);

  // One statement with its values bound to marks 1..n.
  // execute: runs it to the end and answers the number of rows changed.
  // fetch_one: the first row, or fails with kNoRowsText.
  // fetch_optional: the first row, or nullopt.
  // fetch_all: every row.
  template <class... A>
  Result<std::int64_t> execute(std::string_view sql, const A&... values) {
    return execute_with(sql, params(values...));
  }
  template <class... A>
  Result<Row> fetch_one(std::string_view sql, const A&... values) {
    return fetch_one_with(sql, params(values...));
  }
  template <class... A>
  Result<std::optional<Row>> fetch_optional(std::string_view sql, const A&... values) {
    return fetch_optional_with(sql, params(values...));
  }
  template <class... A>
  Result<std::vector<Row>> fetch_all(std::string_view sql, const A&... values) {
    return fetch_all_with(sql, params(values...));
  }

  Result<std::int64_t> execute_with(std::string_view sql, std::span<const Param> values);
  Result<Row> fetch_one_with(std::string_view sql, std::span<const Param> values);
  Result<std::optional<Row>> fetch_optional_with(std::string_view sql, std::span<const Param> values);
  Result<std::vector<Row>> fetch_all_with(std::string_view sql, std::span<const Param> values);

  // Runs a text of several statements, separated by semicolons, in order; the
  // first failure ends it. No values can be bound.
  Status execute_script(std::string_view sql);

  // BEGIN IMMEDIATE: the write lock is taken at once, so a competing writer
  // waits out the busy timeout here rather than failing midway.
  Result<Transaction> begin();

  // True while a transaction is open on this connection.
  bool in_transaction() const;

  sqlite3* handle() const { return db_; }

 private:
  friend class Statement;
  explicit Connection(sqlite3* db) : db_(db) {}

  template <class... A>
  static std::array<Param, sizeof...(A)> params(const A&... values) {
    return {Param(values)...};
  }

  void return_to_cache(std::string key, sqlite3_stmt* handle);

  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// A connection borrowed from a Pool; goes back when destroyed. Move-only.
class PooledConnection {
 public:
  PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> connection);
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  ~PooledConnection();

  Connection& operator*() const { return *connection_; }
  Connection* operator->() const { return connection_.get(); }

  // Closes the connection instead of returning it (a connection whose settings
  // could not be restored must not be lent out again).
  void discard();

 private:
  void give_back();

  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> connection_;
};

// An open transaction. commit() or rollback() ends it; dropped unfinished, it
// rolls back. A failed commit rolls back too. A transaction begun on the pool
// holds its connection until it ends.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Connection& connection() const { return *connection_; }
  Connection* operator->() const { return connection_; }

  Status commit();
  Status rollback();

 private:
  friend class Connection;
  friend class Pool;
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Transaction(PooledConnection owned);

  std::optional<PooledConnection> owned_;
  Connection* connection_;
  bool open_ = true;
};

// The text of a failure that SQLite answered with `code` on `db`.
std::string database_error_text(sqlite3* db, int code);

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

Result<std::string> read_text(const Value& value, std::size_t column);
Result<std::int64_t> read_int64(const Value& value, std::size_t column);
Result<double> read_double(const Value& value, std::size_t column);
Result<Blob> read_blob(const Value& value, std::size_t column);
std::string null_column_text(std::size_t column);
}  // namespace detail

template <class T>
Result<T> Row::get(std::size_t column) const {
  if (column >= values_.size()) return fail("no column " + std::to_string(column) + " in row");
  const Value& value = values_[column];
  if constexpr (detail::IsOptional<T>::value) {
    if (std::holds_alternative<std::monostate>(value)) return T{};
    auto inner = get<typename T::value_type>(column);
    if (!inner) return fail(std::move(inner).error());
    return T{std::move(*inner)};
  } else {
    if (std::holds_alternative<std::monostate>(value)) return fail(detail::null_column_text(column));
    if constexpr (std::same_as<T, std::string>) {
      return detail::read_text(value, column);
    } else if constexpr (std::same_as<T, bool>) {
      auto number = detail::read_int64(value, column);
      if (!number) return fail(std::move(number).error());
      return *number != 0;
    } else if constexpr (std::same_as<T, std::int64_t>) {
      return detail::read_int64(value, column);
    } else if constexpr (std::same_as<T, double>) {
      return detail::read_double(value, column);
    } else {
      static_assert(std::same_as<T, Blob>, "Row::get reads text, integers, reals, booleans and blobs");
      return detail::read_blob(value, column);
    }
  }
}

}  // namespace quorvellin::db
