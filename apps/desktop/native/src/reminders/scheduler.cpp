#include "reminders/scheduler.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <vector>

#include "core/helpers.hpp"

namespace quorvellin::reminders {

// Waiting reminders sit in one queue ordered by delivery time, watched by one
// timer on one thread: a waiting reminder costs a queue node, not a thread or
// a timer object of its own.
struct ReminderScheduler::Timer {
  std::string taskId;
  std::string dueAt;
  std::int64_t deliveryAtUnixMs = 0;
  // Where it waits; valid while `queued` (both guarded by the queue's lock).
  std::multimap<std::int64_t, std::shared_ptr<Timer>>::iterator at;
  bool queued = false;
};

struct ReminderScheduler::Runtime {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  asio::steady_timer wake{io};  // used on the runtime's thread only
  std::atomic<std::int64_t> slice_ms{60'000};
  std::mutex queue_mutex;
  std::multimap<std::int64_t, std::shared_ptr<Timer>> queue;
  std::thread thread;
};

std::int64_t unix_millis_now() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

ReminderScheduler::ReminderScheduler() : runtime_(std::make_unique<Runtime>()) {
  runtime_->thread = std::thread([rt = runtime_.get()] { rt->io.run(); });
}

ReminderScheduler::~ReminderScheduler() {
  // Timers still waiting end with the process; nothing is delivered later.
  runtime_->guard.reset();
  runtime_->io.stop();
  if (runtime_->thread.joinable()) runtime_->thread.join();
}

void ReminderScheduler::set_wait_slice(std::chrono::milliseconds slice) {
  runtime_->slice_ms = std::max<std::int64_t>(1, slice.count());
  asio::post(runtime_->io, [this] { wake(); });
}

std::size_t ReminderScheduler::waiting_timers() const {
  std::lock_guard lock(runtime_->queue_mutex);
  return runtime_->queue.size();
}

Status ReminderScheduler::locked(const std::function<void()>& work) {
  std::lock_guard lock(mutex_);
  if (broken_) return fail(std::string(kSchedulerUnavailable));
  try {
    work();
  } catch (...) {
    broken_ = true;
    throw;
  }
  return {};
}

Result<ReminderSyncResult> ReminderScheduler::sync(bool enabled, const std::vector<ScheduledReminderItem>& items,
                                                   ReminderChannel channel) {
  ReminderSyncResult result;
  std::vector<std::shared_ptr<Timer>> started;
  std::vector<std::shared_ptr<Timer>> cancelled;
  QV_CHECK(locked([&] {
    channel_ = std::move(channel);
    if (!enabled) {
      for (auto& [id, entry] : entries_) {
        if (entry.timer) cancelled.push_back(std::move(entry.timer));
      }
      entries_.clear();
      return;
    }
    std::set<std::string_view> wanted;
    for (const auto& item : items) wanted.insert(item.taskId);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (wanted.contains(it->first)) {
        ++it;
        continue;
      }
      if (it->second.timer) cancelled.push_back(std::move(it->second.timer));
      it = entries_.erase(it);
    }
    for (const auto& item : items) {
      const auto found = entries_.find(item.taskId);
      Entry* existing = found == entries_.end() ? nullptr : &found->second;
      const bool same_due = existing && existing->item.dueAt == item.dueAt;
      const bool preserved =
          same_due && (existing->delivered || (existing->item.deliveryAtUnixMs == item.deliveryAtUnixMs &&
                                               existing->item.title == item.title &&
                                               existing->item.body == item.body && existing->item.sound == item.sound));
      Entry next{item, same_due && existing->delivered, nullptr};
      if (preserved) {
        next.timer = std::move(existing->timer);
        ++result.preserved;
      } else {
        if (existing && existing->timer) cancelled.push_back(std::move(existing->timer));
        next.timer = std::make_shared<Timer>(Timer{item.taskId, item.dueAt, item.deliveryAtUnixMs, {}, false});
        started.push_back(next.timer);
        ++result.scheduled;
      }
      entries_.insert_or_assign(item.taskId, std::move(next));
    }
  }));
  cancel(cancelled);
  start(started);
  return result;
}

void ReminderScheduler::start(const std::vector<std::shared_ptr<Timer>>& timers) {
  if (timers.empty()) return;
  {
    std::lock_guard lock(runtime_->queue_mutex);
    for (const auto& timer : timers) {
      timer->at = runtime_->queue.emplace(timer->deliveryAtUnixMs, timer);
      timer->queued = true;
    }
  }
  asio::post(runtime_->io, [this] { wake(); });
}

// A cancelled timer leaves the queue at once, so replaced reminders hold no
// memory until their old time.
void ReminderScheduler::cancel(const std::vector<std::shared_ptr<Timer>>& timers) {
  std::lock_guard lock(runtime_->queue_mutex);
  for (const auto& timer : timers) {
    if (!timer->queued) continue;
    runtime_->queue.erase(timer->at);
    timer->queued = false;
  }
}

// Delivers what is due by the system clock, then sleeps until the next
// delivery time but at most one slice: the monotonic clock the wait runs on
// stops while the machine sleeps, the system clock does not.
void ReminderScheduler::wake() {
  std::vector<std::shared_ptr<Timer>> due;
  std::int64_t next = -1;
  const std::int64_t now = unix_millis_now();
  {
    std::lock_guard lock(runtime_->queue_mutex);
    auto& queue = runtime_->queue;
    while (!queue.empty() && queue.begin()->first <= now) {
      due.push_back(std::move(queue.begin()->second));
      due.back()->queued = false;
      queue.erase(queue.begin());
    }
    if (!queue.empty()) next = queue.begin()->first;
  }
  for (const auto& timer : due) fire(timer);
  if (next < 0) {
    runtime_->wake.cancel();
    return;
  }
  runtime_->wake.expires_after(std::chrono::milliseconds(std::min<std::int64_t>(next - now, runtime_->slice_ms)));
  runtime_->wake.async_wait([this](const std::error_code& error) {
    if (!error) wake();
  });
}

void ReminderScheduler::fire(const std::shared_ptr<Timer>& timer) {
  ScheduledReminderDuePayload payload;
  ReminderChannel channel;
  {
    std::lock_guard lock(mutex_);
    if (broken_) return;
    const auto it = entries_.find(timer->taskId);
    if (it == entries_.end()) return;
    Entry& entry = it->second;
    const bool current = !entry.delivered && entry.item.dueAt == timer->dueAt &&
              entry.item.deliveryAtUnixMs == timer->deliveryAtUnixMs;
    if (!current) return;
    entry.delivered = true;
    if (entry.timer == timer) entry.timer.reset();
    payload = {timer->taskId, entry.item.studentId, entry.item.dueAt, entry.item.title, entry.item.body};
    channel = channel_;
  }
  // The sound is read again: a sync in between may have changed it.
  bool sound = false;
  {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(timer->taskId);
    sound = !broken_ && it != entries_.end() && it->second.item.sound;
  }
  // Failures are dropped: a reminder whose notification fails still reaches
  // the page.
  try {
    if (channel.notify) (void)channel.notify(payload.title, payload.body, sound);
  } catch (...) {
  }
  try {
    if (channel.emit) channel.emit(kReminderDueEvent, json::to_text(payload));
  } catch (...) {
  }
}

}  // namespace quorvellin::reminders
