/*
 * Plain records paired with JSON member tables. The tables list every member as required and use
 * the member names as the JSON keys.
 */
#pragma once
// The reminder list the front end synchronises, the command's answer and the
// payload of the event a due reminder sends to the page.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/record.hpp"

namespace quorvellin::reminders {

struct ScheduledReminderItem {
  std::string taskId;
  std::string studentId;
  // RFC 3339 text. The scheduler compares it to tell a reminder moved to a new due time from one
  // left unchanged.
  std::string dueAt;
  // Unix milliseconds at which the reminder is delivered. The checks allow 0 up to ten years
  // ahead.
  std::int64_t deliveryAtUnixMs = 0;
  std::string title;
  std::string body;
  // Read again at delivery, so a sync after the timer starts can still change it.
  bool sound = false;
};

struct SyncScheduledRemindersRequest {
  // When false, the scheduler drops every registered reminder and the list is ignored.
  bool enabled = false;
  std::vector<ScheduledReminderItem> reminders;
};

struct ReminderSyncResult {
  // Reminders that got a new timer, counting both new and changed ones.
  std::uint64_t scheduled = 0;
  // Reminders kept as they were: either the same due time and identical fields, or already
  // delivered for the same due time.
  std::uint64_t preserved = 0;
};

// Carries neither the delivery time nor the sound flag. The page gets only these five texts.
struct ScheduledReminderDuePayload {
  std::string taskId;
  std::string studentId;
  std::string dueAt;
  std::string title;
  std::string body;
};

inline constexpr std::string_view kReminderDueEvent = "scheduled-reminder-due";

}  // namespace quorvellin::reminders

template <>
struct quorvellin::json::Record<quorvellin::reminders::ScheduledReminderItem> {
  using R = quorvellin::reminders::ScheduledReminderItem;
  static constexpr std::string_view name = "ScheduledReminderItem";
  static constexpr auto members =
      std::tuple{required("taskId", &R::taskId),   required("studentId", &R::studentId),
                 required("dueAt", &R::dueAt),     required("deliveryAtUnixMs", &R::deliveryAtUnixMs),
                 required("title", &R::title),     required("body", &R::body),
                 required("sound", &R::sound)};
};

template <>
struct quorvellin::json::Record<quorvellin::reminders::SyncScheduledRemindersRequest> {
  using R = quorvellin::reminders::SyncScheduledRemindersRequest;
  static constexpr std::string_view name = "SyncScheduledRemindersRequest";
  static constexpr auto members = std::tuple{required("enabled", &R::enabled), required("reminders", &R::reminders)};
};

template <>
struct quorvellin::json::Record<quorvellin::reminders::ReminderSyncResult> {
  using R = quorvellin::reminders::ReminderSyncResult;
  static constexpr std::string_view name = "ReminderSyncResult";
  static constexpr auto members = std::tuple{required("scheduled", &R::scheduled), required("preserved", &R::preserved)};
};

template <>
struct quorvellin::json::Record<quorvellin::reminders::ScheduledReminderDuePayload> {
  using R = quorvellin::reminders::ScheduledReminderDuePayload;
  static constexpr std::string_view name = "ScheduledReminderDuePayload";
  static constexpr auto members =
      std::tuple{required("taskId", &R::taskId), required("studentId", &R::studentId), required("dueAt", &R::dueAt),
                 required("title", &R::title), required("body", &R::body)};
};
