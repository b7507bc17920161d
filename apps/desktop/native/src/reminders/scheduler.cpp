#include "reminders/scheduler.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <set>

#include "core/helpers.hpp"

namespace quorvellin::reminders {

// One thread runs every timer: a waiting reminder costs a timer object, not a
// thread.
struct ReminderScheduler::Runtime {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  std::atomic<std::int64_t> slice_ms{60'000};
  std::atomic<std::size_t> waiting{0};
  std::thread thread;
};

struct ReminderScheduler::Timer {
  Timer(asio::io_context& io, std::string task, std::string due, std::int64_t at)
      : wait(io), taskId(std::move(task)), dueAt(std::move(due)), deliveryAtUnixMs(at) {}
  asio::steady_timer wait;
  std::string taskId;
  std::string dueAt;
  std::int64_t deliveryAtUnixMs;
  bool done = false;  // touched on the runtime's thread only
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
}

std::size_t ReminderScheduler::waiting_timers() const { return runtime_->waiting; }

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
        next.timer = std::make_shared<Timer>(runtime_->io, item.taskId, item.dueAt, item.deliveryAtUnixMs);
        started.push_back(next.timer);
        ++result.scheduled;
      }
      entries_.insert_or_assign(item.taskId, std::move(next));
    }
  }));
  for (auto& timer : cancelled) cancel(std::move(timer));
  for (const auto& timer : started) start(timer);
  return result;
}

void ReminderScheduler::start(const std::shared_ptr<Timer>& timer) {
  ++runtime_->waiting;
  asio::post(runtime_->io, [this, timer] { arm(timer); });
}

void ReminderScheduler::cancel(std::shared_ptr<Timer> timer) {
  asio::post(runtime_->io, [this, timer = std::move(timer)] {
    if (timer->done) return;
    timer->done = true;
    --runtime_->waiting;
    timer->wait.cancel();
  });
}

// Waits at most one slice, then reads the system clock again.
void ReminderScheduler::arm(const std::shared_ptr<Timer>& timer) {
  if (timer->done) return;
  const std::int64_t remaining = timer->deliveryAtUnixMs - unix_millis_now();
  if (remaining <= 0) {
    fire(timer);
    return;
  }
  timer->wait.expires_after(std::chrono::milliseconds(std::min<std::int64_t>(remaining, runtime_->slice_ms)));
  timer->wait.async_wait([this, timer](const std::error_code& error) {
    if (error || timer->done) return;
    arm(timer);
  });
}

void ReminderScheduler::fire(const std::shared_ptr<Timer>& timer) {
  timer->done = true;
  --runtime_->waiting;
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
