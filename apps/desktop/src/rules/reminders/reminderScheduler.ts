// Reminders of scheduled tasks: the whole list the native reminder service
// registers, each delivery moved out of the family's quiet hours, and the
// schedule changes a due task's answers make.
import type { ScheduledTaskRecord, StudentRecord } from "@quorvellin/contracts";
import { cutUtf16 } from "@quorvellin/domain";
import { systemTime } from "@quorvellin/skills";
import type { ScheduledReminderItem, SyncScheduledRemindersRequest } from "../../infrastructure/nativeCommandTypes";

const minuteMs = 60_000;

export interface ReminderPreferences {
  sound: boolean;
  voice: boolean;
  quietHoursEnabled: boolean;
  quietStart: string;
  quietEnd: string;
}

/** The native side refuses a whole list holding a delivery further ahead than this (about ten years). */
export const maxReminderLeadMs = 315_360_000_000;
/** The native side refuses a whole list longer than this. */
export const maxReminders = 1000;

/** Minutes after midnight of a clock text "HH:MM" (hours to 23, minutes to 59); none when invalid. */
export function clockMinutes(text: string): number | null {
  const match = /^(\d{2}):(\d{2})$/u.exec(text);
  if (match === null) return null;
  const hours = Number(match[1]);
  const minutes = Number(match[2]);
  return hours <= 23 && minutes <= 59 ? hours * 60 + minutes : null;
}

/** When a reminder due at `dueMs` reaches the family: at once when overdue, never inside quiet hours. */
export function reminderDeliveryTime(dueMs: number, nowMs: number, preferences: ReminderPreferences): number {
  const t = Math.max(dueMs, nowMs);
  const start = clockMinutes(preferences.quietStart);
  const end = clockMinutes(preferences.quietEnd);
  if (!preferences.quietHoursEnabled || start === null || end === null || start === end) return t;
  const local = new Date(t);
  const m = local.getHours() * 60 + local.getMinutes();
  const wraps = start > end;
  const inside = wraps ? m >= start || m < end : start <= m && m < end;
  if (!inside) return t;
  const nextDay = wraps && m >= start ? 1 : 0;
  return new Date(
    local.getFullYear(),
    local.getMonth(),
    local.getDate() + nextDay,
    Math.floor(end / 60),
    end % 60,
    0,
    0,
  ).getTime();
}

/** White-space runs as one blank, trimmed; past `max` cut to `max` − 1 characters and "…". */
export function compactText(text: string, max: number): string {
  const compact = text.replace(/\s+/gu, " ").trim();
  return compact.length > max ? `${cutUtf16(compact, max - 1)}…` : compact;
}

export interface ReminderListInput {
  tasks: readonly ScheduledTaskRecord[];
  students: readonly Pick<StudentRecord, "id" | "displayName">[];
  preferences: ReminderPreferences;
  now?: number;
}

/**
 * One reminder per active, due and not yet evaluated schedule of every
 * student. Deliveries further ahead than the native side accepts are left
 * out and only the nearest `maxReminders` are kept, so that one far-off
 * schedule cannot make the whole list be refused.
 */
export function buildScheduledReminders({ tasks, students, preferences, now = Date.now() }: ReminderListInput): ScheduledReminderItem[] {
  const items: ScheduledReminderItem[] = [];
  for (const task of tasks) {
    if (task.status !== "active" || task.dueAt === undefined) continue;
    const due = Date.parse(task.dueAt);
    if (Number.isNaN(due)) continue;
    const evaluated = task.lastEvaluatedAt === undefined ? Number.NaN : Date.parse(task.lastEvaluatedAt);
    if (evaluated >= due) continue;
    const deliveryAtUnixMs = reminderDeliveryTime(due, now, preferences);
    if (deliveryAtUnixMs - now > maxReminderLeadMs) continue;
    const student = students.find((entry) => entry.id === task.studentId);
    items.push({
      taskId: task.id,
      studentId: task.studentId,
      dueAt: task.dueAt,
      deliveryAtUnixMs,
      title: `澄栎提醒 · ${student === undefined ? "当前学生" : compactText(student.displayName, 30)}`,
      body: compactText(task.instruction, 180),
      sound: preferences.sound,
    });
  }
  if (items.length <= maxReminders) return items;
  const kept = new Set(
    [...items].sort((left, right) => left.deliveryAtUnixMs - right.deliveryAtUnixMs).slice(0, maxReminders),
  );
  return items.filter((item) => kept.has(item));
}

/**
 * The list the native side registers: switched on only while notifications
 * are on and permitted; a list sent switched off drops every reminder.
 */
export function reminderSyncRequest(
  taskNotificationsEnabled: boolean,
  notificationPermission: string,
  list: ReminderListInput,
): SyncScheduledRemindersRequest {
  return {
    enabled: taskNotificationsEnabled && notificationPermission === "granted",
    reminders: buildScheduledReminders(list),
  };
}

/** The local instant `days` calendar days after `instant`. */
function addLocalDays(instant: number, days: number): number {
  const date = new Date(instant);
  date.setDate(date.getDate() + days);
  return date.getTime();
}

/** One calendar month later; a day the next month lacks becomes its last day. */
function addLocalMonth(instant: number): number {
  const date = new Date(instant);
  const day = date.getDate();
  date.setDate(1);
  date.setMonth(date.getMonth() + 1);
  const lastDay = new Date(date.getFullYear(), date.getMonth() + 1, 0).getDate();
  date.setDate(Math.min(day, lastDay));
  return date.getTime();
}

/** The next due time of a recurring schedule, counted from `time`, as RFC 3339 UTC. */
export function nextRecurringDueAt(task: Pick<ScheduledTaskRecord, "schedule">, time: number): string {
  const expression = task.schedule.expression;
  const everyDays = /每隔?\s*(\d+)\s*天/u.exec(expression);
  if (everyDays !== null) return systemTime(addLocalDays(time, Math.max(1, Number(everyDays[1]))));
  if (expression.includes("每月")) return systemTime(addLocalMonth(time));
  if (expression.includes("每周")) return systemTime(addLocalDays(time, 7));
  return systemTime(addLocalDays(time, 1));
}

const snoozeMs = 30 * minuteMs;

/** The schedule after the family's answer to its reminder: "snooze", "complete", anything else ignores it. */
export function applyReminderAction(
  task: ScheduledTaskRecord,
  action: string,
  time: number = Date.now(),
): ScheduledTaskRecord {
  const at = systemTime(time);
  if (action === "snooze") return { ...task, status: "active", dueAt: systemTime(time + snoozeMs), updatedAt: at };
  if (action === "complete") return { ...task, status: "completed", lastEvaluatedAt: at, updatedAt: at };
  if (task.schedule.kind === "recurring") {
    return { ...task, status: "active", lastEvaluatedAt: at, dueAt: nextRecurringDueAt(task, time), updatedAt: at };
  }
  const { dueAt: _dropped, ...rest } = task;
  return { ...rest, status: "paused", lastEvaluatedAt: at, updatedAt: at };
}
