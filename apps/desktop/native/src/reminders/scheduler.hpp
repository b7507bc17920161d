#pragma once
// The reminder registry: one per process, kept in memory only. A sync merges
// the front end's whole list into it under one lock; every new or changed
// reminder gets a timer that waits against the system clock and, when its
// reminder is still the registered one, shows a notification and emits
// `scheduled-reminder-due`.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "reminders/records.hpp"

namespace quorvellin::reminders {

inline constexpr std::string_view kSchedulerUnavailable = "提醒调度器暂时不可用";

// How a due reminder reaches the desktop and the page. Either may be empty.
struct ReminderChannel {
  std::function<Status(std::string_view title, std::string_view body, bool sound)> notify;
  std::function<void(std::string_view event, std::string payload_json)> emit;
};

class ReminderScheduler {
 public:
  ReminderScheduler();
  ~ReminderScheduler();
  ReminderScheduler(const ReminderScheduler&) = delete;
  ReminderScheduler& operator=(const ReminderScheduler&) = delete;

  // Merges a checked list (enabled) or empties the registry (disabled).
  // Timers start after the lock is released. Fails only when the registry
  // is broken.
  Result<ReminderSyncResult> sync(bool enabled, const std::vector<ScheduledReminderItem>& items,
                                  ReminderChannel channel);

  // Runs `work` under the registry lock; an exception escaping it breaks the
  // registry for the rest of the process and is passed on.
  Status locked(const std::function<void()>& work);

  // The longest single wait of a timer before it looks at the system clock
  // again: the monotonic clock stops while the machine sleeps, the system
  // clock does not. Tests shorten it to follow a swapped clock.
  void set_wait_slice(std::chrono::milliseconds slice);

  // Timers started and not yet finished or cancelled.
  std::size_t waiting_timers() const;

 private:
  struct Timer;
  struct Entry {
    ScheduledReminderItem item;
    bool delivered = false;
    // The waiting timer of this reminder, cancelled when it is replaced or
    // removed (otherwise it would sleep for years holding memory).
    std::shared_ptr<Timer> timer;
  };
  void start(const std::vector<std::shared_ptr<Timer>>& timers);
  void cancel(const std::vector<std::shared_ptr<Timer>>& timers);
  void wake();
  void fire(const std::shared_ptr<Timer>& timer);

  struct Runtime;
  std::unique_ptr<Runtime> runtime_;
  mutable std::mutex mutex_;
  bool broken_ = false;
  std::map<std::string, Entry, std::less<>> entries_;
  ReminderChannel channel_;
};

// Whole Unix milliseconds of the process clock; 0 before 1970.
std::int64_t unix_millis_now();

}  // namespace quorvellin::reminders
