// Binds the approval card, the recovery view, the retry button and the
// revision editor to React; another current task closes the editor.
import { useCallback, useEffect } from "react";
import type { RecoverableModelRun } from "../../infrastructure/nativeCommandTypes";
import { useSlice } from "../../store/store";
import { approvePendingAction, declinePendingAction } from "./approvals";
import type { ControllerContext } from "../context";
import { currentPendingApprovalOf } from "../requests/currentScope";
import { currentTaskOf } from "../navigation/taskNavigation";
import {
  clearArtifactChoice,
  closeRevisionEditor,
  dismissInterruptedRun,
  openRevisionEditor,
  resumeRun,
  retryWithUpgradedPlan,
  reviseArtifact,
  setRevisionInstruction,
} from "./recovery";

export function useRecovery(context: ControllerContext) {
  const { store } = context;
  const approval = useSlice(store, "approval");
  const preferences = useSlice(store, "preferences");
  const product = useSlice(store, "product");
  const result = useSlice(store, "result");
  const navigation = useSlice(store, "navigation");
  const currentTaskId = currentTaskOf({ product, navigation })?.id;

  useEffect(() => clearArtifactChoice(context), [context, currentTaskId]);

  return {
    pendingApproval: preferences.pendingApproval,
    currentPendingApproval: currentPendingApprovalOf({ preferences, product }),
    approvalError: approval.approvalError,
    revisionEditorOpen: result.revisionEditorOpen,
    revisionInstruction: result.revisionInstruction,
    revisionError: result.revisionError,
    approvePendingAction: useCallback(() => approvePendingAction(context), [context]),
    declinePendingAction: useCallback(() => declinePendingAction(context), [context]),
    resumeRun: useCallback((run: RecoverableModelRun) => resumeRun(context, run), [context]),
    dismissInterruptedRun: useCallback((run: RecoverableModelRun) => dismissInterruptedRun(context, run), [context]),
    retryWithUpgradedPlan: useCallback(() => retryWithUpgradedPlan(context), [context]),
    reviseArtifact: useCallback(() => reviseArtifact(context), [context]),
    openRevisionEditor: useCallback(() => openRevisionEditor(context), [context]),
    closeRevisionEditor: useCallback(() => closeRevisionEditor(context), [context]),
    setRevisionInstruction: useCallback((text: string) => setRevisionInstruction(context, text), [context]),
  };
}
