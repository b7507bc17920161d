/*
 * Validates a reminder list before it reaches the scheduler. The count is checked first, then each
 * item's identifiers, due text, title, body and delivery time, and finally duplicate task ids. The
 * first failure returns its user-facing message.
 */
#include "reminders/sync.hpp"

#include <limits>
#include <set>
#include <string_view>

#include "core/helpers.hpp"
#include "core/rfc3339.hpp"
#include "core/unicode.hpp"
#include "reminders/scheduler.hpp"

namespace quorvellin::reminders {
namespace {

// Rejects text that is blank after trimming or longer than max_chars Unicode scalars, so the
// limits count characters, not bytes.
bool text_fits(std::string_view text, std::size_t max_chars) {
  return !unicode::trim_white_space(text).empty() && unicode::scalar_count(text) <= max_chars;
}

// Read again for every item: a long list may straddle a clock change.
std::int64_t latest_delivery() {
  const std::int64_t now = unix_millis_now();
  // Saturates at the int64 maximum instead of overflowing.
  if (now > std::numeric_limits<std::int64_t>::max() - kMaxLeadMs) return std::numeric_limits<std::int64_t>::max();
  return now + kMaxLeadMs;
}

}  // namespace

Status check_reminder_count(const SyncScheduledRemindersRequest& request) {
  if (request.reminders.size() > kMaxReminders) return fail("提醒数量超过支持上限");
  return {};
}

Status check_reminder_items(const std::vector<ScheduledReminderItem>& items) {
  std::set<std::string_view> seen;
  for (const auto& item : items) {
    QV_CHECK(validate_identifier(item.taskId, "task id"));
    QV_CHECK(validate_identifier(item.studentId, "student id"));
    if (item.dueAt.size() > 80 || !is_rfc3339_date_time(item.dueAt)) return fail("提醒时间无效");
    if (!text_fits(item.title, 80)) return fail("提醒标题无效");
    if (!text_fits(item.body, 240)) return fail("提醒内容无效");
    // Example: with now = 1,000 ms the latest allowed time is 315,360,001,000. A time already in
    // the past but not negative passes.
    if (item.deliveryAtUnixMs < 0 || item.deliveryAtUnixMs > latest_delivery()) {
      return fail("提醒触发时间超出支持范围");
    }
    // Runs after the field checks, so a duplicate with a bad field reports the field error.
    if (!seen.insert(item.taskId).second) return fail("同一事项不能重复注册提醒");
  }
  return {};
}

}  // namespace quorvellin::reminders
