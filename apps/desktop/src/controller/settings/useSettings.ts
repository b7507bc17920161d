// Binds the settings dialog's own handlers: closing and the reminder
// preferences; WeChat, updates, notifications and the technical summary come
// with their own hooks.
import { useCallback } from "react";
import { patchSlice, useSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import { setReminderPreference } from "../automations/reminderSettings";
import type { ReminderPreferences } from "../../rules/settings/preferences";

export function useSettings(context: ControllerContext) {
  const summaryExportStatus = useSlice(context.store, "result").technicalSummaryStatus;
  return {
    summaryExportStatus,
    closeSettingsDialog: useCallback(() => patchSlice(context.store, "dialogs", { settingsDialogOpen: false }), [context]),
    setReminderPreference: useCallback(
      (patch: Partial<ReminderPreferences>) => setReminderPreference(context, patch),
      [context],
    ),
  };
}
