// The reminder block of the settings: switching task and plan reminders on
// (which asks for the system's permission) or off, and the reminder preferences.
import { setSlice } from "../store/store";
import type { ControllerContext } from "./context";
import { requestNotificationPermission } from "./notifications";
import { updatePreference } from "./preferences";
import type { ReminderPreferences } from "./preferences";

export async function enableTaskNotifications(context: ControllerContext): Promise<void> {
  if (!context.backEnd.shell) return;
  setSlice(context.store, "notificationPermission", "requesting");
  let granted = false;
  try {
    granted = await requestNotificationPermission(context.backEnd.commands.readNotificationPermission);
  } catch {
    // A failed question counts as a refusal.
  }
  updatePreference(context, "taskNotificationsEnabled", granted);
  setSlice(context.store, "notificationPermission", granted ? "granted" : "denied");
}

export function disableTaskNotifications(context: ControllerContext): void {
  updatePreference(context, "taskNotificationsEnabled", false);
  setSlice(context.store, "notificationPermission", "idle");
}

export function setReminderPreference(context: ControllerContext, patch: Partial<ReminderPreferences>): void {
  const current = context.store.getState().preferences.reminderPreferences;
  updatePreference(context, "reminderPreferences", { ...current, ...patch });
}
