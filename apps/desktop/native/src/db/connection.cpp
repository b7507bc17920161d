/*
 * Wraps SQLite. Connection owns the database handle and a cache of prepared statements keyed by
 * their SQL text; its execute and fetch helpers take a cached Statement, bind the values, step it
 * and copy rows out. A Statement finalizes its handle when released, or, when it has a cache key,
 * resets it, clears its bindings and hands it back, so a handle is never both cached and in use.
 * Transaction brackets work between BEGIN IMMEDIATE and COMMIT or ROLLBACK, and PooledConnection
 * returns its connection to the Pool or drops it. Every SQLite failure becomes text from
 * database_error_text.
 */
#include "db/connection.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include "db/pool.hpp"

namespace quorvellin::db {

namespace {

// Prepared statements kept per connection; beyond this the cache starts over.
constexpr std::size_t kStatementCacheLimit = 128;

// The cases follow the order of the Value variant: monostate, int64, double, string, Blob.
const char* kind_name(const Value& value) {
  switch (value.index()) {
    case 0: return "null";
    case 1: return "an integer";
    case 2: return "a real";
    case 3: return "text";
    default: return "a blob";
  }
}

// Example: text in column 2 read as an integer gives "column 2 holds text, not an integer".
std::string wrong_kind(const Value& value, std::size_t column, const char* wanted) {
  return fmt::format("column {} holds {}, not {}", column, kind_name(value), wanted);
}

}  // namespace

std::string database_error_text(sqlite3* db, int code) {
  // The connection's own message is the precise one ("UNIQUE constraint
  // failed: ..."); without a connection only the code's generic text exists.
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return fmt::format("error returned from database: (code: {}) {}", code, message);
}

namespace detail {

std::string null_column_text(std::size_t column) { return fmt::format("column {} is null", column); }

// Each read_* copies the value out when it holds exactly the wanted alternative and otherwise
// fails with wrong_kind; Row::get has already turned NULL away.
Result<std::string> read_text(const Value& value, std::size_t column) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return fail(wrong_kind(value, column, "text"));
}

Result<std::int64_t> read_int64(const Value& value, std::size_t column) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  return fail(wrong_kind(value, column, "an integer"));
}

Result<double> read_double(const Value& value, std::size_t column) {
  if (const auto* number = std::get_if<double>(&value)) return *number;
  // An integer is widened to double, so a value SQLite answered as an integer still reads as a
  // real.
  if (const auto* number = std::get_if<std::int64_t>(&value)) return static_cast<double>(*number);
  return fail(wrong_kind(value, column, "a real"));
}

Result<Blob> read_blob(const Value& value, std::size_t column) {
  if (const auto* bytes = std::get_if<Blob>(&value)) return *bytes;
  return fail(wrong_kind(value, column, "a blob"));
}

}  // namespace detail

bool Row::is_null(std::size_t column) const {
  // at() throws std::out_of_range for a column past the end, whereas Row::get fails with a
  // message.
  return std::holds_alternative<std::monostate>(values_.at(column));
}

// ---- Statement ----

Statement::Statement(Connection* connection, sqlite3_stmt* handle, std::string cache_key)
    : connection_(connection), handle_(handle), cache_key_(std::move(cache_key)) {}

// The source's handle is cleared so its destructor releases nothing; the handle and cache key now
// belong here.
Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_), handle_(other.handle_), cache_key_(std::move(other.cache_key_)) {
  other.handle_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held here goes back to the cache, or is finalized, before the other's handle
    // is taken.
    release();
    connection_ = other.connection_;
    handle_ = other.handle_;
    cache_key_ = std::move(other.cache_key_);
    other.handle_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (handle_ == nullptr) return;
  // With no key, the statement came from prepare or execute_script and is finalized. With a key,
  // it is reset and its bindings cleared, so no bound text (borrowed text included) is still
  // referenced while it sits in the cache.
  if (cache_key_.empty()) {
    sqlite3_finalize(handle_);
  } else {
    sqlite3_reset(handle_);
    sqlite3_clear_bindings(handle_);
    // cache_key_ is moved out, and handle_ is nulled below, so nothing is released twice.
    connection_->return_to_cache(std::move(cache_key_), handle_);
  }
  handle_ = nullptr;
}

Status Statement::bind(int index, const Param& value) {
  const auto& stored = value.storage();
  int code = SQLITE_OK;
  if (std::holds_alternative<std::monostate>(stored)) {
    code = sqlite3_bind_null(handle_, index);
  } else if (const auto* number = std::get_if<std::int64_t>(&stored)) {
    code = sqlite3_bind_int64(handle_, index, *number);
  } else if (const auto* real = std::get_if<double>(&stored)) {
    code = sqlite3_bind_double(handle_, index, *real);
  } else if (const auto* text = std::get_if<std::string_view>(&stored)) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes now, so the viewed text may be destroyed right
    // after binding.
    code = sqlite3_bind_text64(handle_, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else if (const auto* kept = std::get_if<Param::Borrowed>(&stored)) {
    // SQLITE_STATIC: SQLite reads the caller's bytes in place until the binding is cleared or
    // replaced.
    code = sqlite3_bind_text64(handle_, index, kept->text.data(), kept->text.size(), SQLITE_STATIC, SQLITE_UTF8);
  } else {
    const auto& bytes = std::get<std::span<const std::uint8_t>>(stored);
    // A zero-length blob is still a blob, not NULL: give SQLite a valid pointer.
    static const std::uint8_t empty = 0;
    code = sqlite3_bind_blob64(handle_, index, bytes.empty() ? &empty : bytes.data(), bytes.size(),
                               SQLITE_TRANSIENT);
  }
  if (code != SQLITE_OK) return fail(database_error_text(connection_->handle(), code));
  return {};
}

Status Statement::bind_all(std::span<const Param> values) {
  // Position i goes to mark i + 1. The first failing bind ends the loop and leaves the earlier
  // bindings in place.
  for (std::size_t i = 0; i < values.size(); ++i) QV_CHECK(bind(static_cast<int>(i + 1), values[i]));
  return {};
}

Result<bool> Statement::step() {
  const int code = sqlite3_step(handle_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // The message is taken before sqlite3_reset; the reset puts the statement back at its start so
  // it can be run or cached again.
  std::string text = database_error_text(connection_->handle(), code);
  sqlite3_reset(handle_);
  return fail(std::move(text));
}

Row Statement::row() const {
  // Each column is copied by the type SQLite reports for it in this row, so one column can come
  // back as different kinds in different rows.
  const int count = sqlite3_column_count(handle_);
  std::vector<Value> values;
  values.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    switch (sqlite3_column_type(handle_, i)) {
      case SQLITE_INTEGER: values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(handle_, i))); break;
      case SQLITE_FLOAT: values.emplace_back(sqlite3_column_double(handle_, i)); break;
      case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(handle_, i));
        // The length comes from sqlite3_column_bytes, so text that holds NUL bytes is copied
        // whole.
        values.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(handle_, i))));
        break;
      }
      case SQLITE_BLOB: {
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(handle_, i));
        values.emplace_back(Blob(bytes, bytes + sqlite3_column_bytes(handle_, i)));
        break;
      }
      // SQLITE_NULL lands here and becomes monostate.
      default: values.emplace_back(std::monostate{}); break;
    }
  }
  return Row(std::move(values));
}

std::optional<std::string_view> Statement::text_view(int column) const {
  // The type is checked first, so a number column is never converted to text.
  if (sqlite3_column_type(handle_, column) != SQLITE_TEXT) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(handle_, column));
  return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(handle_, column)));
}

Result<std::int64_t> Statement::run(std::span<const Param> values) {
  // Marks left over would keep an earlier row's values.
  if (values.size() != static_cast<std::size_t>(sqlite3_bind_parameter_count(handle_))) {
    sqlite3_clear_bindings(handle_);
  }
  QV_CHECK(bind_all(values));
  while (QV_TRY(step())) {
  }
  // Read before the reset; it is the count of the connection's latest completed INSERT, UPDATE or
  // DELETE.
  const auto changed = static_cast<std::int64_t>(sqlite3_changes64(connection_->handle()));
  QV_CHECK(reset());
  return changed;
}

Status Statement::reset() {
  const int code = sqlite3_reset(handle_);
  if (code != SQLITE_OK) return fail(database_error_text(connection_->handle(), code));
  return {};
}

// ---- Connection ----

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& file,
                                                     const ConnectionOptions& options) {
  sqlite3* db = nullptr;
  // NOMUTEX leaves serialization to the caller, so a connection must be used by one thread at a
  // time. EXRESCODE makes the codes in error texts extended ones.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int code = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  if (code != SQLITE_OK) {
    // sqlite3_open_v2 can hand back a handle even when it fails; its message is read before the
    // handle is closed.
    std::string text = database_error_text(db, code);
    sqlite3_close_v2(db);
    return fail(std::move(text));
  }
  sqlite3_extended_result_codes(db, 1);
  std::unique_ptr<Connection> connection(new Connection(db));
  sqlite3_busy_timeout(db, options.busy_timeout_ms);
  QV_CHECK(connection->fetch_one("PRAGMA journal_mode = WAL"));
  QV_CHECK(connection->execute("PRAGMA foreign_keys = ON"));
  return connection;
}

Connection::~Connection() {
  // Cached statements are finalized before the close; any statements still handed out must already
  // be gone.
  for (auto& [sql, handle] : cache_) sqlite3_finalize(handle);
  sqlite3_close_v2(db_);
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* handle = nullptr;
  // Only the first statement in sql is prepared; any text after it is ignored.
  const int code = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &handle, nullptr);
  if (code != SQLITE_OK) return fail(database_error_text(db_, code));
  // Empty or comment-only sql prepares to no handle.
  if (handle == nullptr) return fail("query text holds no statement");
  return Statement(this, handle, {});
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
  // A cached statement is taken out while in use, so a nested use of the
  // same text prepares its own.
  if (auto node = cache_.extract(std::string(sql)); !node.empty()) {
    return Statement(this, node.mapped(), std::move(node.key()));
  }
  sqlite3_stmt* handle = nullptr;
  // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be kept and reused.
  const int code = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &handle, nullptr);
  if (code != SQLITE_OK) return fail(database_error_text(db_, code));
  if (handle == nullptr) return fail("query text holds no statement");
  return Statement(this, handle, std::string(sql));
}

void Connection::return_to_cache(std::string key, sqlite3_stmt* handle) {
  // At kStatementCacheLimit entries, every cached statement is finalized and the cache starts
  // empty; no single entry is evicted.
  if (cache_.size() >= kStatementCacheLimit) {
    for (auto& [sql, cached] : cache_) sqlite3_finalize(cached);
    cache_.clear();
  }
  auto [it, inserted] = cache_.emplace(std::move(key), handle);
  // If a nested use prepared a second handle for the same text and the first is already back, the
  // second is finalized.
  if (!inserted) sqlite3_finalize(handle);
}

Result<std::int64_t> Connection::execute_with(std::string_view sql, std::span<const Param> values) {
  // The statement goes back to the cache when this function returns, after the changes count has
  // been read.
  auto statement = QV_TRY(prepare_cached(sql));
  QV_CHECK(statement.bind_all(values));
  while (QV_TRY(statement.step())) {
  }
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

Result<Row> Connection::fetch_one_with(std::string_view sql, std::span<const Param> values) {
  auto row = QV_TRY(fetch_optional_with(sql, values));
  if (!row) return fail(std::string(kNoRowsText));
  return std::move(*row);
}

Result<std::optional<Row>> Connection::fetch_optional_with(std::string_view sql, std::span<const Param> values) {
  auto statement = QV_TRY(prepare_cached(sql));
  QV_CHECK(statement.bind_all(values));
  // Only the first row is stepped to; on release the statement is reset without reading any
  // further rows.
  if (!QV_TRY(statement.step())) return std::optional<Row>();
  return std::optional<Row>(statement.row());
}

Result<std::vector<Row>> Connection::fetch_all_with(std::string_view sql, std::span<const Param> values) {
  auto statement = QV_TRY(prepare_cached(sql));
  QV_CHECK(statement.bind_all(values));
  std::vector<Row> rows;
  while (QV_TRY(statement.step())) rows.push_back(statement.row());
  return rows;
}

Status Connection::execute_script(std::string_view sql) {
  const char* cursor = sql.data();
  const char* end = sql.data() + sql.size();
  while (cursor < end) {
    sqlite3_stmt* handle = nullptr;
    const char* tail = nullptr;
    // tail points just past the statement prepared, so the next pass prepares the one that
    // follows.
    const int code = sqlite3_prepare_v2(db_, cursor, static_cast<int>(end - cursor), &handle, &tail);
    if (code != SQLITE_OK) return fail(database_error_text(db_, code));
    cursor = tail;
    if (handle == nullptr) continue;  // only white space or a comment was left
    // Uncached, so it is finalized at the end of each pass. No transaction wraps the script, so
    // statements already run stay in effect when a later one fails.
    Statement statement(this, handle, {});
    while (QV_TRY(statement.step())) {
    }
  }
  return {};
}

// SQLite turns autocommit off while a transaction is open.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

Result<Transaction> Connection::begin() {
  // This Transaction borrows the connection rather than owning it, so the connection must outlive
  // it.
  QV_CHECK(execute("BEGIN IMMEDIATE"));
  return Transaction(*this);
}

// ---- PooledConnection ----

PooledConnection::PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> connection)
    : pool_(std::move(pool)), connection_(std::move(connection)) {}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    // The connection held here goes back to its pool before the other's is taken.
    give_back();
    pool_ = std::move(other.pool_);
    connection_ = std::move(other.connection_);
  }
  return *this;
}

PooledConnection::~PooledConnection() { give_back(); }

void PooledConnection::give_back() {
  // pool_ is reset in every case, so a later call does nothing.
  if (pool_ && connection_) pool_->release(std::move(connection_));
  pool_.reset();
}

void PooledConnection::discard() {
  if (pool_ && connection_) {
    // Destroying the Connection closes its database handle; the pool is told that one connection
    // is gone instead of getting it back.
    connection_.reset();
    pool_->forget_connection();
  }
  pool_.reset();
}

// ---- Transaction ----

Transaction::Transaction(PooledConnection owned) : owned_(std::move(owned)), connection_(&**owned_) {}

// owned_ is reset on the source, not merely moved from, and open_ is cleared, so the source's
// destructor neither rolls back nor gives a connection back. connection_ points at the heap
// Connection, so it stays valid after the move.
Transaction::Transaction(Transaction&& other) noexcept
    : owned_(std::move(other.owned_)), connection_(other.connection_), open_(other.open_) {
  other.owned_.reset();
  other.open_ = false;
}

Transaction::~Transaction() {
  // The rollback runs in the body, before owned_ is destroyed, so a pooled connection goes back
  // only after its transaction has ended.
  if (open_) (void)rollback();
}

Status Transaction::commit() {
  if (!open_) return fail("transaction already ended");
  // open_ is cleared first, so a failed commit cannot be retried and the destructor does not roll
  // back a second time.
  open_ = false;
  auto done = connection_->execute("COMMIT");
  if (!done) {
    // SQLite keeps the transaction open when COMMIT fails (busy, for one).
    if (connection_->in_transaction()) (void)connection_->execute("ROLLBACK");
    return fail(std::move(done).error());
  }
  return {};
}

Status Transaction::rollback() {
  if (!open_) return fail("transaction already ended");
  open_ = false;
  // An error inside the transaction may already have rolled it back.
  if (!connection_->in_transaction()) return {};
  // If ROLLBACK itself fails, open_ stays false and the error is returned.
  QV_CHECK(connection_->execute("ROLLBACK"));
  return {};
}

}  // namespace quorvellin::db
