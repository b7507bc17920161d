// Binds update checking, installing and postponing: the snooze read once,
// the background checks after a successful load in the shell, and the wait
// rule recomputed on every redraw.
import { useCallback, useEffect } from "react";
import { updateWaitReason } from "../applicationUpdatePolicy";
import type { UpdateBusyFlags } from "../applicationUpdatePolicy";
import { patchSlice, useSlice } from "../store/store";
import type { ControllerContext } from "./context";
import { startUpdateChecks } from "./updateTimers";
import { checkForUpdate, installUpdate, readUpdateReminder, snoozeUpdate, updateNoticeVisible } from "./updates";

/** Busy flags of flows this hook does not see (result saving, exports). */
export type OtherBusyFlags = Partial<UpdateBusyFlags>;

export function useUpdates(context: ControllerContext, other: OtherBusyFlags = {}) {
  const updates = useSlice(context.store, "updates");
  const { loaded, status: persistenceStatus } = useSlice(context.store, "persistence");
  const runStatus = useSlice(context.store, "runStatus");
  const preferences = useSlice(context.store, "preferences");
  const workspace = useSlice(context.store, "workspace");
  const evidenceImport = useSlice(context.store, "evidenceImport");
  const voice = useSlice(context.store, "voice");
  const phoneUpload = useSlice(context.store, "phoneUpload");
  const supportComponent = useSlice(context.store, "supportComponent");
  const composer = useSlice(context.store, "composer");
  const { shell } = context.backEnd;

  useEffect(() => patchSlice(context.store, "updates", { snooze: readUpdateReminder(context) }), [context]);
  useEffect(() => (shell && loaded ? startUpdateChecks(context) : undefined), [context, shell, loaded]);

  const waitReason = updateWaitReason({
    modelRunning: runStatus === "running" || preferences.pendingApproval !== null,
    queuedSupplements:
      composer.pendingSteering.length > 0 || composer.queuedSupplements.length > 0 || composer.supplementInFlight,
    persistenceBusy: persistenceStatus === "saving",
    mutationBusy: false,
    evidenceImportBusy: evidenceImport.status === "selecting" || evidenceImport.status === "transcribing",
    workspaceSetupBusy: workspace.setupStatus === "saving",
    voiceBusy: voice.inputStatus === "requesting" || voice.inputStatus === "recording" || voice.inputStatus === "transcribing",
    phoneUploadBusy: phoneUpload.status === "starting" || phoneUpload.status === "active",
    supportComponentBusy: supportComponent.status === "checking" || supportComponent.status === "installing",
    exportBusy: false,
    draftPresent: composer.composerText.trim() !== "",
    evidenceAttached: composer.attachedTextEvidence.length + composer.attachedImageEvidence.length > 0,
    ...other,
  });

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
