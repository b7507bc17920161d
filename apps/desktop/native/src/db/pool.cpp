/*
 * Lends out at most max_connections connections, opened only when needed, with borrowers served
 * first come, first served. All bookkeeping is guarded by mutex_: idle_ holds returned
 * connections, waiters_ points at borrowers blocked in acquire, and open_count_ counts slots in
 * use, including openings still in progress. A returned connection goes straight to the oldest
 * waiter, otherwise to idle_. A lost connection frees its slot, which the oldest waiter receives
 * as the right to open a new connection. Opening a connection always happens outside the lock.
 */
#include "db/pool.hpp"

#include <algorithm>

namespace quorvellin::db {

// Lives on the stack of the acquire call that waits on it. The pool only holds a pointer to it
// while it sits in waiters_.
struct Pool::Waiter {
  std::condition_variable ready;
  // Set by the pool: a connection given back, or the right to open one.
  std::unique_ptr<Connection> connection;
  bool may_open = false;
};

Pool::Pool(std::filesystem::path file, PoolOptions options) : file_(std::move(file)), options_(options) {}

Result<std::shared_ptr<Pool>> Pool::open(std::filesystem::path file, PoolOptions options) {
  std::shared_ptr<Pool> pool(new Pool(std::move(file), options));
  // The first connection proves the file usable; it then waits idle.
  QV_CHECK(pool->acquire());
  return pool;
}

Result<PooledConnection> Pool::acquire() {
  std::unique_lock lock(mutex_);
  // While anyone is queued, a newcomer neither takes an idle connection nor opens a free slot, so
  // nobody jumps the queue.
  if (waiters_.empty()) {
    if (!idle_.empty()) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      return PooledConnection(shared_from_this(), std::move(connection));
    }
    if (open_count_ < options_.max_connections) {
      // The slot is counted before unlocking, so concurrent callers cannot exceed the maximum
      // while this opening is slow.
      ++open_count_;
      lock.unlock();
      return open_connection();
    }
  }
  Waiter waiter;
  waiters_.push_back(&waiter);
  const auto deadline = std::chrono::steady_clock::now() + options_.acquire_timeout;
  // Looping absorbs spurious wake-ups.
  while (!waiter.connection && !waiter.may_open) {
    // Timing out counts only when nothing was handed over. A handoff made just as the deadline
    // passed is still taken rather than lost.
    if (waiter.ready.wait_until(lock, deadline) == std::cv_status::timeout && !waiter.connection &&
        !waiter.may_open) {
      // The waiter is still queued here, because release and hand_slot_to_next_waiter pop a waiter
      // before filling it.
      waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
      return fail(std::string(kPoolTimeoutText));
    }
  }
  if (waiter.connection) return PooledConnection(shared_from_this(), std::move(waiter.connection));
  lock.unlock();
  // The slot was already counted for this waiter by hand_slot_to_next_waiter.
  return open_connection();
}

// Called with a slot already counted in open_count_.
Result<PooledConnection> Pool::open_connection() {
  auto opened = Connection::open(file_, options_.connection);
  if (!opened) {
    // A failed opening gives its slot back, which may pass the right to open on to the next
    // waiter.
    forget_connection();
    return fail(std::move(opened).error());
  }
  return PooledConnection(shared_from_this(), std::move(*opened));
}

void Pool::release(std::unique_ptr<Connection> connection) {
  // A borrower that left a transaction open must not pass it on.
  if (connection->in_transaction() && !connection->execute("ROLLBACK")) {
    connection.reset();
    forget_connection();
    return;
  }
  std::lock_guard lock(mutex_);
  if (!waiters_.empty()) {
    Waiter* next = waiters_.front();
    waiters_.pop_front();
    next->connection = std::move(connection);
    next->ready.notify_one();
    return;
  }
  idle_.push_back(std::move(connection));
}

void Pool::forget_connection() {
  std::lock_guard lock(mutex_);
  --open_count_;
  hand_slot_to_next_waiter();
}

// With mutex_ held: a freed slot goes to the longest waiter, who opens it.
void Pool::hand_slot_to_next_waiter() {
  // For example, with 4 allowed and open_count_ just dropped from 4 to 3, the front waiter gets
  // the slot and the count returns to 4.
  if (waiters_.empty() || open_count_ >= options_.max_connections) return;
  Waiter* next = waiters_.front();
  waiters_.pop_front();
  ++open_count_;
  next->may_open = true;
  next->ready.notify_one();
}

Result<Transaction> Pool::begin() {
  auto connection = QV_TRY(acquire());
  QV_CHECK(connection->execute("BEGIN IMMEDIATE"));
  return Transaction(std::move(connection));
}

Status Pool::execute_script(std::string_view sql) {
  auto connection = QV_TRY(acquire());
  return connection->execute_script(sql);
}

std::size_t Pool::open_connections() const {
  std::lock_guard lock(mutex_);
  return open_count_;
}

std::size_t Pool::waiting_borrowers() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace quorvellin::db
