// Binds update checking, installing and postponing: the snooze read once,
// the background checks after a successful load in the shell, and the wait
// rule recomputed on every redraw.
import { useCallback, useEffect, useSyncExternalStore } from "react";
import { patchSlice, useSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import { startUpdateChecks } from "./updateTimers";
import { checkForUpdate, installUpdate, readUpdateReminder, snoozeUpdate, updateNoticeVisible, updateWaitReasonOf } from "./updates";

export function useUpdates(context: ControllerContext) {
  const updates = useSlice(context.store, "updates");
  const { loaded } = useSlice(context.store, "persistence");
  // Redrawn on every change of the store: the wait rule reads all of it.
  const state = useSyncExternalStore(context.store.subscribe, context.store.getState);
  const { shell } = context.backEnd;

  useEffect(() => patchSlice(context.store, "updates", { snooze: readUpdateReminder(context) }), [context]);
  useEffect(() => (shell && loaded ? startUpdateChecks(context) : undefined), [context, shell, loaded]);

  const waitReason = updateWaitReasonOf(state);

  return {
    updateStatus: updates.status,
    updateActionStatus: updates.actionStatus,
    updateError: updates.error,
    updateWaitReason: waitReason,
    // Read on every redraw: no timer of its own brings the notice back.
    updateNoticeVisible: updateNoticeVisible(context),
    checkForUpdate: useCallback((options?: { silent?: boolean }) => checkForUpdate(context, options), [context]),
    installUpdate: useCallback(() => installUpdate(context, waitReason), [context, waitReason]),
    snoozeUpdate: useCallback(() => snoozeUpdate(context), [context]),
  };
}
