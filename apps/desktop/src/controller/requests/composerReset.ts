// The shared resets when the family turns to another task or student: the
// prepared run, result and attachments go; the composer stays when asked to.
import { patchSlice, setSlice } from "../../store/store";
import { emptyPreparedRun, resultOfNoTask } from "../../store/controllerState";
import type { ControllerContext } from "../context";
import { currentPendingApprovalOf } from "./currentScope";
import { resetComposerFields } from "./drafts";
import type { ResetOptions } from "./drafts";

export type { ResetOptions } from "./drafts";

export function resetComposerFor(context: ControllerContext, skillId: string, options: ResetOptions = {}): void {
  const { store } = context;
  resetComposerFields(context, skillId, options);
  setSlice(store, "runStatus", currentPendingApprovalOf(store.getState()) === null ? "idle" : "waiting");
  patchSlice(store, "request", {
    preparedRun: emptyPreparedRun,
    goalConfirmationTaskId: null,
    goalConfirmationRequest: null,
    answerText: "",
    runNotice: "",
  });
  patchSlice(store, "result", resultOfNoTask());
  patchSlice(store, "composer", { attachedTextEvidence: [], attachedImageEvidence: [] });
  patchSlice(store, "navigation", { inspectorOpen: false });
}

/** New-task mode for a skill: no task selected, the task view shown, the composer focused next turn. */
export function startFreshTask(context: ControllerContext, skillId = "immediate-learning", options: ResetOptions = {}): void {
  resetComposerFor(context, skillId, options);
  patchSlice(context.store, "navigation", { primaryView: "task", freshTask: true, selectedTaskId: null });
  context.nextTurn(() => context.session.composerInput?.focus());
}
