// Checking for, installing and postponing an application update. Background
// checks never show a failure; an installation ends the application, so it
// starts only when nothing is in progress (the wait rule). A failed check or
// installation shows its fixed text for a back-end failure, whose wording is
// not the family's, and the message of a failure raised by the page itself.
import { createUpdateReminder, parseUpdateReminder, shouldRemindUpdate, updateReminderKey } from "../../rules/updates/applicationUpdateReminder";
import type { UpdateReminder } from "../../rules/updates/applicationUpdateReminder";
import { updateWaitReason } from "../../rules/updates/applicationUpdatePolicy";
import type { UpdateBusyFlags } from "../../rules/updates/applicationUpdatePolicy";
import { pageFailureTextOr } from "../../rules/results/pageFailureText";
import type { ControllerState } from "../../store/controllerState";
import { patchSlice } from "../../store/store";
import type { ControllerContext } from "../context";

/** Checks in the background wait this long after the last successful one. */
export const updateCheckIntervalMs = 21_600_000;

/** What an installation, which ends the application, would cut short now. */
export function updateBusyFlags(state: ControllerState): UpdateBusyFlags {
  const { composer, result, evidenceImport, voice, phoneUpload, supportComponent } = state;
  return {
    modelRunning: state.runStatus === "running" || state.preferences.pendingApproval !== null,
    queuedSupplements:
      composer.pendingSteering.length > 0 || composer.queuedSupplements.length > 0 || composer.supplementInFlight,
    persistenceBusy: state.persistence.status === "saving",
    mutationBusy: result.artifactMutationStatus === "running" || result.resultSaveStatus === "saving",
    evidenceImportBusy: evidenceImport.status === "selecting" || evidenceImport.status === "transcribing",
    workspaceSetupBusy: state.workspace.setupStatus === "saving",
    voiceBusy: voice.inputStatus === "requesting" || voice.inputStatus === "recording" || voice.inputStatus === "transcribing",
    phoneUploadBusy: phoneUpload.status === "starting" || phoneUpload.status === "active",
    supportComponentBusy: supportComponent.status === "checking" || supportComponent.status === "installing",
    exportBusy:
      result.technicalSummaryStatus === "exporting" ||
      result.docxExportStatus === "exporting" ||
      result.lessonExportStatus === "saving",
    draftPresent: composer.composerText.trim() !== "",
    evidenceAttached: composer.attachedTextEvidence.length + composer.attachedImageEvidence.length > 0,
  };
}

/** The wait text of the state as it stands, or null when an update may start. */
export function updateWaitReasonOf(state: ControllerState): string | null {
  return updateWaitReason(updateBusyFlags(state));
}

export function readUpdateReminder(context: Pick<ControllerContext, "storage">): UpdateReminder | null {
  try {
    return parseUpdateReminder(context.storage?.getItem(updateReminderKey));
  } catch {
    return null;
  }
}

export async function checkForUpdate(context: ControllerContext, { silent = false }: { silent?: boolean } = {}): Promise<void> {
  const refs = context.media;
  if (!context.backEnd.shell || refs.updateOperation !== "idle") return;
  refs.updateOperation = "checking";
  patchSlice(context.store, "updates", { actionStatus: "checking", error: "" });
  try {
    const status = await context.backEnd.commands.checkApplicationUpdate();
    refs.lastUpdateCheckAt = context.now();
    patchSlice(context.store, "updates", { status, actionStatus: "idle" });
  } catch (reason) {
    patchSlice(
      context.store,
      "updates",
      silent ? { actionStatus: "idle", error: "" } : { actionStatus: "failed", error: pageFailureTextOr(reason, "更新检查失败") },
    );
  } finally {
    refs.updateOperation = "idle";
  }
}

export async function installUpdate(context: ControllerContext, waitReason: string | null): Promise<void> {
  const refs = context.media;
  const status = context.store.getState().updates.status;
  if (!status?.available || refs.updateOperation !== "idle" || waitReason !== null) return;
  refs.updateOperation = "installing";
  patchSlice(context.store, "updates", { actionStatus: "installing", error: "" });
  try {
    const installed = await context.backEnd.commands.installApplicationUpdate();
    // True: the installer runs and the application is ending.
    if (!installed) {
      const current = context.store.getState().updates.status;
      patchSlice(context.store, "updates", { status: current && { ...current, available: false }, actionStatus: "idle" });
    }
  } catch (reason) {
    patchSlice(context.store, "updates", { actionStatus: "failed", error: pageFailureTextOr(reason, "更新安装失败") });
  } finally {
    refs.updateOperation = "idle";
  }
}

export function snoozeUpdate(context: ControllerContext): void {
  const version = context.store.getState().updates.status?.version;
  if (!version) return;
  const snooze = createUpdateReminder(version, context.now());
  patchSlice(context.store, "updates", { snooze });
  try {
    context.storage?.setItem(updateReminderKey, JSON.stringify(snooze));
  } catch {
    // The postponement then lasts until the page is reloaded.
  }
}

export function updateNoticeVisible(context: ControllerContext, now: number = context.now()): boolean {
  const { status, actionStatus, snooze } = context.store.getState().updates;
  return (
    context.backEnd.shell &&
    actionStatus !== "installing" &&
    shouldRemindUpdate({ available: status?.available, version: status?.version, reminder: snooze, now })
  );
}

/** A background check: forced ones (load, back online) always, the others once the interval has passed; never offline. */
export function runUpdateCheck(context: ControllerContext, forced: boolean, online: boolean): Promise<void> | undefined {
  if (!online) return undefined;
  if (!forced && context.now() - context.media.lastUpdateCheckAt < updateCheckIntervalMs) return undefined;
  return checkForUpdate(context, { silent: true });
}
