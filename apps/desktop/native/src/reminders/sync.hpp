#pragma once
// The checks of a reminder list, in the order that decides which failure is
// told; the first failure ends the sync and leaves the registry as it was.
#include <vector>

#include "core/result.hpp"
#include "reminders/records.hpp"

namespace quorvellin::reminders {

inline constexpr std::size_t kMaxReminders = 1000;
// 3,650 days: the farthest a reminder may lie ahead.
inline constexpr std::int64_t kMaxLeadMs = 315'360'000'000;

Status check_reminder_count(const SyncScheduledRemindersRequest& request);
Status check_reminder_items(const std::vector<ScheduledReminderItem>& items);

}  // namespace quorvellin::reminders
