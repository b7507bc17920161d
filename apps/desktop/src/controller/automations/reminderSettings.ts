// The reminder preferences of the settings; switching task notifications on
// and off belongs to the reminders' own flows.
import type { ControllerContext } from "../context";
import { updatePreference } from "../settings/updatePreference";
import type { ReminderPreferences } from "../../rules/settings/preferences";

export function setReminderPreference(context: ControllerContext, patch: Partial<ReminderPreferences>): void {
  const current = context.store.getState().preferences.reminderPreferences;
  updatePreference(context, "reminderPreferences", { ...current, ...patch });
}
