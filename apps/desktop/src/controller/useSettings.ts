// Binds the settings dialog's own handlers: closing, reminders and the
// technical summary; WeChat and updates come with their own hooks.
import { useCallback } from "react";
import { patchSlice, useSlice } from "../store/store";
import type { ControllerContext } from "./context";
import { exportTechnicalSummary } from "./pendingControllerValues";
import { disableTaskNotifications, enableTaskNotifications, setReminderPreference } from "./reminderSettings";
import type { ReminderPreferences } from "./preferences";

export function useSettings(context: ControllerContext) {
  const summaryExportStatus = useSlice(context.store, "result").technicalSummaryStatus;
  return {
    summaryExportStatus,
    closeSettingsDialog: useCallback(() => patchSlice(context.store, "dialogs", { settingsDialogOpen: false }), [context]),
    enableTaskNotifications: useCallback(() => void enableTaskNotifications(context), [context]),
    disableTaskNotifications: useCallback(() => disableTaskNotifications(context), [context]),
    setReminderPreference: useCallback(
      (patch: Partial<ReminderPreferences>) => setReminderPreference(context, patch),
      [context],
    ),
    exportTechnicalSummary: useCallback(() => exportTechnicalSummary(context), [context]),
  };
}
