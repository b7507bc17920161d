// The connection layer and the pool against real SQLite files.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "db/database.hpp"
#include "support/db_test_support.hpp"

namespace quorvellin::db {
namespace {

using testing::must;
using testing::TempDir;

std::shared_ptr<Pool> scratch_pool(const TempDir& dir, PoolOptions options = {}) {
  auto pool = must(open_database_pool(dir.path(), options));
  must(pool->execute_script(
      "CREATE TABLE parent (id TEXT PRIMARY KEY NOT NULL, n INTEGER, r REAL, b BLOB);\n"
      "CREATE TABLE child (id TEXT PRIMARY KEY, parent_id TEXT NOT NULL REFERENCES parent(id));\n"));
  return pool;
}

// The pool creates quorvellin.db inside the given directory. Every connection it hands out must
// have WAL journaling, enforced foreign keys and a 5000 ms busy timeout.
TEST(DbConnection, OpensTheFileWithItsSettings) {
  TempDir dir;
  auto pool = must(open_database_pool(dir.path()));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "quorvellin.db"));
  // Opening starts with a single connection. More are opened only when borrowers need them, as the
  // FifthBorrower test shows the count growing to 4.
  EXPECT_EQ(pool->open_connections(), 1u);
  auto conn = must(pool->acquire());
  EXPECT_EQ(must(must(conn->fetch_one("PRAGMA journal_mode")).get<std::string>(0)), "wal");
  EXPECT_EQ(must(must(conn->fetch_one("PRAGMA foreign_keys")).get<std::int64_t>(0)), 1);
  EXPECT_EQ(must(must(conn->fetch_one("PRAGMA busy_timeout")).get<std::int64_t>(0)), 5000);
}

TEST(DbConnection, BindsAndReadsEveryKindOfValue) {
  TempDir dir;
  auto pool = scratch_pool(dir);
  const Blob bytes{0, 1, 255};
  const std::optional<std::string> none;
  // The id text contains SQL syntax, but it is bound as a parameter, so it is stored word for
  // word. Reading rows[1] back confirms this. execute returns the number of changed rows, here 1.
  EXPECT_EQ(must(pool->execute("INSERT INTO parent VALUES (?, ?, ?, ?)", "a'; DROP TABLE parent; --", 42, 2.5, bytes)),
            1);
  // An empty optional and nullptr both bind as NULL. Blob{} binds an empty blob, which SQLite
  // keeps apart from NULL.
  EXPECT_EQ(must(pool->execute("INSERT INTO parent VALUES (?, ?, ?, ?)", std::string("b"), none, nullptr, Blob{})), 1);

  // DESC puts "b" first, because 'b' sorts after 'a'. So rows[0] is the NULL-filled row and
  // rows[1] is the injected-text row.
  auto rows = must(pool->fetch_all("SELECT id, n, r, b FROM parent ORDER BY id DESC"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(must(rows[1].get<std::string>(0)), "a'; DROP TABLE parent; --");
  EXPECT_EQ(must(rows[1].get<std::int64_t>(1)), 42);
  EXPECT_EQ(must(rows[1].get<double>(2)), 2.5);
  EXPECT_EQ(must(rows[1].get<Blob>(3)), bytes);
  EXPECT_EQ(must(rows[0].get<std::optional<std::int64_t>>(1)), std::nullopt);
  EXPECT_EQ(must(rows[0].get<Blob>(3)), Blob{});  // an empty blob is not NULL

  // Wrong kinds and NULL for a non-optional read fail instead of guessing.
  EXPECT_EQ(rows[0].get<std::int64_t>(1).error(), "column 1 is null");
  // Reading text from an integer column fails. The error names the stored kind instead of
  // converting the value.
  EXPECT_EQ(rows[1].get<std::string>(1).error(), "column 1 holds an integer, not text");
  // An integer does widen to double: 42 is read back as 42.0.
  EXPECT_EQ(must(rows[1].get<double>(1)), 42.0);
}

// One held statement runs row after row; a row never sees an earlier row's
// values, nor a text bound in place once the statement has gone back.
TEST(DbConnection, HeldStatementRunsRowAfterRow) {
  TempDir dir;
  auto pool = scratch_pool(dir);
  auto conn = must(pool->acquire());
  constexpr std::string_view sql = "INSERT INTO parent (id, n, b) VALUES (?, ?, ?)";
  {
    auto text = std::make_unique<std::string>(5000, 'x');
    // The Statement is held across several run calls. Running the same SQL text later through the
    // connection reaches the same cached statement.
    Statement insert = must(conn->prepare_cached(sql));
    // The borrowed params point at text the caller owns, not at a copy. That text must therefore
    // stay alive for each run that uses it.
    const Param first[] = {Param::borrowed("a"), 1, Param::borrowed(*text)};
    EXPECT_EQ(must(insert.run(first)), 1);
    const Param second[] = {"b", 2};  // the third mark is left NULL, not "x..."
    EXPECT_EQ(must(insert.run(second)), 1);
    // The failed run leaves the held statement usable: the next run still inserts row "c".
    const Param duplicate[] = {"a"};
    EXPECT_EQ(insert.run(duplicate).error(),
              "error returned from database: (code: 1555) UNIQUE constraint failed: parent.id");
    const Param third[] = {"c", 3, Param::borrowed(*text)};
    EXPECT_EQ(must(insert.run(third)), 1);
    // Row "c" still starts with 'x' after the text changes and is freed. So a borrowed value is
    // read during run, and nothing keeps pointing at the string afterwards.
    text->assign(5000, 'y');  // read when run, not later
    text.reset();
  }
  // The same text now takes the statement back from the cache.
  EXPECT_EQ(must(conn->execute(sql, "d")), 1);
  // Ordered by id the rows are a, b, c, d. Row a has length 5000 and starts with "x". Row b has a
  // NULL blob. Row d, bound with a single value, has both n and b NULL.
  auto rows = must(conn->fetch_all("SELECT id, n, length(b), substr(b, 1, 1) FROM parent ORDER BY id"));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(must(rows[0].get<std::optional<std::int64_t>>(2)), 5000);
  EXPECT_EQ(must(rows[0].get<std::string>(3)), "x");
  EXPECT_TRUE(rows[1].is_null(2));
  EXPECT_EQ(must(rows[2].get<std::string>(3)), "x");
  EXPECT_TRUE(rows[3].is_null(1));
  EXPECT_TRUE(rows[3].is_null(2));
}

// Each database failure reads "error returned from database: (code: N) message", where N is
// SQLite's extended code. Here that is 1555 for a primary-key UNIQUE failure, 787 for a foreign
// key, 1299 for NOT NULL and 1 for a syntax error.
TEST(DbConnection, FailureTextsCarryTheExtendedCode) {
  TempDir dir;
  auto pool = scratch_pool(dir);
  must(pool->execute("INSERT INTO parent (id) VALUES (?)", "p"));
  struct Case {
    const char* sql;
    const char* text;
  } cases[] = {
      {"INSERT INTO parent (id) VALUES ('p')", "error returned from database: (code: 1555) UNIQUE constraint failed: parent.id"},
      {"INSERT INTO child VALUES ('c', 'missing')", "error returned from database: (code: 787) FOREIGN KEY constraint failed"},
      {"INSERT INTO parent (id) VALUES (NULL)", "error returned from database: (code: 1299) NOT NULL constraint failed: parent.id"},
      {"SELEC 1", "error returned from database: (code: 1) near \"SELEC\": syntax error"},
      {"SELECT id FROM parent WHERE id = 'none'", "no rows returned by a query that expected to return at least one row"},
  };
  for (const auto& c : cases) {
    // fetch_one runs even the INSERTs, so their constraint errors come through unchanged. The last
    // SELECT succeeds but finds no row, which fetch_one reports as a failure.
    auto answer = pool->fetch_one(c.sql);
    ASSERT_FALSE(answer) << c.sql;
    EXPECT_EQ(answer.error(), c.text);
  }
  // For the same empty result, fetch_optional succeeds with nullopt.
  EXPECT_EQ(must(pool->fetch_optional("SELECT id FROM parent WHERE id = ?", "none")), std::nullopt);
}

TEST(DbConnection, ScriptRunsStatementsInOrderAndStopsAtTheFirstFailure) {
  TempDir dir;
  auto pool = scratch_pool(dir);
  // The comment line is skipped. The second insert fails, and the third never runs.
  auto outcome = pool->execute_script(
      "INSERT INTO parent (id) VALUES ('1');\n-- a comment\nINSERT INTO parent (id) VALUES ('1');\n"
      "INSERT INTO parent (id) VALUES ('3');\n");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "error returned from database: (code: 1555) UNIQUE constraint failed: parent.id");
  // The first insert is not undone by the later failure, so only "1" remains.
  EXPECT_EQ(must(must(pool->fetch_one("SELECT group_concat(id) FROM parent")).get<std::string>(0)), "1");
}

TEST(DbConnection, TransactionsCommitOrRollBack) {
  TempDir dir;
  auto pool = scratch_pool(dir);
  {
    // This transaction is destroyed without a commit, so "dropped" never shows up in the final
    // read.
    auto tx = must(pool->begin());
    must(tx->execute("INSERT INTO parent (id) VALUES (?)", "dropped"));
  }  // dropped unfinished
  {
    auto tx = must(pool->begin());
    must(tx->execute("INSERT INTO parent (id) VALUES (?)", "kept"));
    must(tx.commit());
    // Committing a transaction that has already finished reports a failure.
    EXPECT_FALSE(tx.commit());
  }
  {
    auto conn = must(pool->acquire());
    auto tx = must(conn->begin());
    must(tx->execute("INSERT INTO parent (id) VALUES (?)", "undone"));
    must(tx.rollback());
    EXPECT_FALSE(conn->in_transaction());
  }
  {
    // A borrower that leaves a transaction open does not hand it to the next one.
    auto conn = must(pool->acquire());
    // This BEGIN is raw SQL with no transaction object. The final read shows "abandoned" is
    // missing, so returning the connection to the pool discarded the open transaction.
    must(conn->execute("BEGIN"));
    must(conn->execute("INSERT INTO parent (id) VALUES (?)", "abandoned"));
  }
  EXPECT_EQ(must(must(pool->fetch_one("SELECT group_concat(id) FROM parent")).get<std::string>(0)), "kept");
}

TEST(DbConnection, CommitThatFailsRollsBack) {
  TempDir dir;
  auto pool = scratch_pool(dir);
  auto conn = must(pool->acquire());
  auto tx = must(conn->begin());
  must(tx->execute("INSERT INTO parent (id) VALUES ('x')"));
  // Deferred: the broken reference is found only at COMMIT, which SQLite
  // leaves open; the transaction must not stay open after it.
  must(tx->execute("PRAGMA defer_foreign_keys = ON"));
  must(tx->execute("INSERT INTO child VALUES ('d', 'missing')"));
  auto committed = tx.commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(), "error returned from database: (code: 787) FOREIGN KEY constraint failed");
  EXPECT_FALSE(conn->in_transaction());
  // The failed commit also discarded parent "x", which was inserted earlier in the same
  // transaction.
  EXPECT_EQ(must(must(conn->fetch_one("SELECT COUNT(*) FROM parent")).get<std::int64_t>(0)), 0);
}

TEST(DbConnection, NonDatabaseFileAndUnwritableDirectory) {
  TempDir dir;
  // A 4096-byte file of 'x' sits where the database should be. SQLite rejects it with code 26.
  std::ofstream(dir.path() / "quorvellin.db") << std::string(4096, 'x');
  auto garbage = open_and_migrate_database(dir.path());
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error(), "error returned from database: (code: 26) file is not a database");

  // The directory chain does not exist and is not created, so opening fails with code 14.
  auto missing = open_and_migrate_database(dir.path() / "no" / "such" / "dir");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "error returned from database: (code: 14) unable to open database file");
}

TEST(DbPool, FifthBorrowerTimesOutWhileFourAreLent) {
  TempDir dir;
  // Only the timeout is set here. The other options keep their defaults, and the test shows those
  // allow 4 connections.
  auto pool = must(open_database_pool(dir.path(), PoolOptions{.acquire_timeout = std::chrono::milliseconds(100)}));
  std::vector<PooledConnection> held;
  for (int i = 0; i < 4; ++i) held.push_back(must(pool->acquire()));
  EXPECT_EQ(pool->open_connections(), 4u);
  auto fifth = pool->acquire();
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error(), "pool timed out while waiting for an open connection");
  // pool->execute must also borrow a connection, so it fails the same way while all four are lent
  // out.
  EXPECT_FALSE(pool->execute("SELECT 1"));

  held.pop_back();
  EXPECT_TRUE(pool->acquire());
  // The released connection is reused rather than a new one being opened.
  EXPECT_EQ(pool->open_connections(), 4u);
}

TEST(DbPool, WaitersAreServedInArrivalOrder) {
  TempDir dir;
  // With a single connection and a generous timeout, the order in which waiters are served is the
  // only thing being measured.
  auto pool = must(open_database_pool(dir.path(), PoolOptions{.max_connections = 1,
                                                              .acquire_timeout = std::chrono::seconds(10)}));
  auto held = std::optional<PooledConnection>(must(pool->acquire()));
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    // Each thread drops its connection when the lambda ends. That hands the connection to the next
    // waiter in line.
    threads.emplace_back([&, i] {
      auto conn = pool->acquire();
      ASSERT_TRUE(conn) << conn.error();
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
    // Each waiter queues before the next one arrives.
    while (pool->waiting_borrowers() < static_cast<std::size_t>(i + 1)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  held.reset();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(DbPool, ConnectionsWorkFromManyThreads) {
  TempDir dir;
  auto pool = scratch_pool(dir);
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  // 8 threads each commit 25 transactions, giving 200 rows. The ids t*100+i never collide, because
  // i stays below 100.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        auto tx = pool->begin();
        if (!tx || !(*tx)->execute("INSERT INTO parent (id, n) VALUES (?, ?)", std::to_string(t * 100 + i), i) ||
            !tx->commit()) {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(must(must(pool->fetch_one("SELECT COUNT(*) FROM parent")).get<std::int64_t>(0)), 200);
  // Concurrent borrowers share at most the four pooled connections. Competing writers wait within
  // the busy timeout instead of failing.
  EXPECT_LE(pool->open_connections(), 4u);
}

}  // namespace
}  // namespace quorvellin::db
