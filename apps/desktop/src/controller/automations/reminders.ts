// Scheduled tasks reaching the family while the window is hidden: the whole
// reminder list handed to the native reminder service whenever one of its
// inputs changes, the 60-second clock that makes the due-task check look
// again, and the system notifications of tasks that changed their status
// while the window was not in front.
import type { TaskStatusMap } from "../../rules/reminders/taskNotifications";
import { ensureNotificationPermission, notifyTaskStatus, taskStatusMap, tasksToNotify } from "../../rules/reminders/taskNotifications";
import type { TaskNotificationFacilities } from "../../rules/reminders/taskNotifications";
import { reminderSyncRequest } from "../../rules/reminders/reminderScheduler";
import { taskNotificationContent } from "../../rules/tasks/taskExperience";
import { speakText } from "../../model/speechPlayback";
import { setSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import { notificationsPermitted } from "./notifications";
import { updatePreference } from "../settings/updatePreference";

export const reminderTickMs = 60_000;

const loadedInShell = (context: ControllerContext) =>
  context.backEnd.shell && context.store.getState().persistence.loaded;

/**
 * Sends the whole list; the native side keeps unchanged entries, replaces
 * changed ones and drops the rest. A failure leaves its registry as it was.
 */
export async function syncReminders(context: ControllerContext): Promise<void> {
  if (!loadedInShell(context)) return;
  const { product, preferences, notificationPermission } = context.store.getState();
  const request = reminderSyncRequest(preferences.taskNotificationsEnabled, notificationPermission, {
    tasks: product.scheduledTasks,
    students: product.workspace.students,
    preferences: preferences.reminderPreferences,
    now: context.now(),
  });
  try {
    await context.backEnd.commands.syncScheduledReminders(request);
  } catch {
    // The next change of the inputs sends the list again.
  }
}

/** Every minute and on every change of the page's visibility the reminder clock moves on. */
export function startReminderTick(context: ControllerContext): () => void {
  const { page } = context;
  const tick = () => setSlice(context.store, "reminderClock", context.now());
  const timer = page.setInterval(tick, reminderTickMs);
  page.document?.addEventListener("visibilitychange", tick);
  return () => {
    page.clearInterval(timer);
    page.document?.removeEventListener("visibilitychange", tick);
  };
}

/** A reminder the native side delivered: the clock moves on, and it is spoken when the family asked for that. */
export function reminderDelivered(context: ControllerContext, payload: unknown): void {
  setSlice(context.store, "reminderClock", context.now());
  if (!context.store.getState().preferences.reminderPreferences.voice) return;
  const body = (payload as { body?: unknown } | null)?.body;
  if (typeof body !== "string") return;
  try {
    speakText(`提醒您，${body}`, { language: "zh-CN", rate: 0.94 });
  } catch {
    // No speech engine: the desktop notification was shown anyway.
  }
}

function notificationFacilities(context: ControllerContext): TaskNotificationFacilities {
  const { commands } = context.backEnd;
  return {
    content: taskNotificationContent,
    permitted: () => notificationsPermitted(commands.readNotificationPermission),
    show: (title, body) => commands.showNotification(title, body),
  };
}

/** Whether the window is both visible and focused: then the family sees the change for themselves. */
function windowInFront(page: typeof globalThis): { windowVisible: boolean; windowFocused: boolean } {
  const document = page.document as Pick<Document, "visibilityState" | "hasFocus"> | undefined;
  return {
    windowVisible: document?.visibilityState === "visible",
    windowFocused: typeof document?.hasFocus === "function" ? document.hasFocus() : false,
  };
}

/**
 * On every change of the tasks: the statuses become the new baseline, and
 * each task whose status changed is announced while notifications are on
 * and the window is not in front. Tasks new in this state are not.
 */
export function watchTaskStatuses(context: ControllerContext): void {
  if (!loadedInShell(context)) return;
  const { product, preferences } = context.store.getState();
  const previous = context.session.previousTaskStatuses as TaskStatusMap | undefined;
  context.session.previousTaskStatuses = new Map(taskStatusMap(product.tasks));
  const changed = tasksToNotify({
    previous: previous ?? null,
    tasks: product.tasks,
    enabled: preferences.taskNotificationsEnabled,
    ...windowInFront(context.page),
  });
  if (changed.length === 0) return;
  const facilities = notificationFacilities(context);
  for (const task of changed) notifyTaskStatus(task, facilities).catch(() => undefined);
}

/** The page's own permission request; "denied" where the page has none. */
async function requestPagePermission(page: typeof globalThis): Promise<string> {
  const notification = (page as { Notification?: { requestPermission?: () => Promise<string> } }).Notification;
  return notification?.requestPermission === undefined ? "denied" : notification.requestPermission();
}

/** The notification switch turned on: permission is asked for when still open, and the answer decides the switch. */
export async function enableTaskNotifications(context: ControllerContext): Promise<void> {
  const { store, backEnd } = context;
  if (!backEnd.shell || store.getState().notificationPermission === "requesting") return;
  setSlice(store, "notificationPermission", "requesting");
  const granted = await ensureNotificationPermission(
    () => notificationsPermitted(backEnd.commands.readNotificationPermission),
    () => requestPagePermission(context.page),
  ).catch(() => false);
  updatePreference(context, "taskNotificationsEnabled", granted);
  setSlice(store, "notificationPermission", granted ? "granted" : "denied");
}

export function disableTaskNotifications(context: ControllerContext): void {
  updatePreference(context, "taskNotificationsEnabled", false);
  setSlice(context.store, "notificationPermission", "idle");
}
