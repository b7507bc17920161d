// Binds submitting, the composer and the student hand-over to React: the
// consent dialog once per page, the queue's two drain rules, the deferred
// submission and the reactions to a new current student. Every guard lives
// in the store or the context, so StrictMode's second effect run finds it set.
import { useCallback, useEffect, useMemo } from "react";
import { selectSkillByRules } from "@quorvellin/skills";
import type { QueueMode } from "../../rules/settings/preferences";
import { updatePreference } from "../settings/updatePreference";
import { useSlice } from "../../store/store";
import { setComposerText } from "./drafts";
import type { ControllerContext } from "../context";
import type { ExpertProfile } from "@quorvellin/skills";
import {
  askExpert,
  drainLeftoverSteering,
  drainNextSupplement,
  prefillScheduleRequest,
  prefillSkillRequest,
  clearPendingAttachments,
  removePendingAttachment,
  startStarterScenario,
  submitComposer,
  toggleSavedExpert,
  useSkill,
} from "./composer";
import { startFreshTask } from "./composerReset";
import type { ResetOptions } from "./composerReset";
import { conversationMessagesOf, currentPendingApprovalOf } from "./currentScope";
import { currentTaskOf } from "../navigation/taskNavigation";
import {
  acceptCloudConsent,
  adjustTaskGoal,
  confirmTaskGoal,
  declineCloudConsent,
  promptConsentOnce,
  stopGeneration,
  submitPrompt,
} from "./submission";
import { followStudentDrafts, studentChanged, takeDeferredSubmission } from "../workspace/students";

/** Whether the composer may send: something to send, no approval waiting, and a skill that can take it. */
export function composerCanSend(input: {
  text: string;
  skillId: string;
  running: boolean;
  approvalPending: boolean;
  textAttachments: number;
  imageAttachments: number;
}): boolean {
  if (input.text.trim() === "" && input.textAttachments + input.imageAttachments === 0) return false;
  if (input.approvalPending) return false;
  return input.running || selectSkillByRules(input.text, input.skillId) !== "document-organization" || input.textAttachments > 0;
}

export function useRequests(context: ControllerContext) {
  const { store, backEnd } = context;
  const request = useSlice(store, "request");
  const composer = useSlice(store, "composer");
  const runStatus = useSlice(store, "runStatus");
  const product = useSlice(store, "product");
  const navigation = useSlice(store, "navigation");
  const persistence = useSlice(store, "persistence");
  const preferences = useSlice(store, "preferences");
  const currentStudentId = product.workspace.currentStudentId;

  useEffect(() => promptConsentOnce(context), [context, backEnd.shell]);

  // The queue drains whenever the controller becomes idle, or another student's follow-ups become current.
  useEffect(() => {
    drainLeftoverSteering(context);
    drainNextSupplement(context);
  }, [
    context,
    currentStudentId,
    runStatus,
    preferences.pendingApproval,
    request.preparedRun,
    request.submissionUnderWay,
    composer.pendingSteering,
    composer.queuedSupplements,
    composer.supplementInFlight,
  ]);

  useEffect(() => {
    const deferred = takeDeferredSubmission(context);
    if (deferred === undefined) return;
    const options = deferred.autoConfirmTaskGoal === undefined ? {} : { autoConfirmTaskGoal: deferred.autoConfirmTaskGoal };
    context.nextTurn(() => void submitPrompt(context, deferred.prompt, undefined, options));
  }, [context, request.deferredSubmission, currentStudentId, product.conversations, persistence.loaded]);

  // The first run is the first display: only a later change of student resets anything.
  useEffect(() => {
    if (context.session.shownStudentId !== undefined && context.session.shownStudentId !== currentStudentId) {
      studentChanged(context);
    }
    context.session.shownStudentId = currentStudentId;
  }, [context, currentStudentId]);
  useEffect(() => followStudentDrafts(context), [context, product.workspace.students, currentStudentId]);

  const conversationMessages = useMemo(() => conversationMessagesOf(product), [product]);
  const currentTask = currentTaskOf({ product, navigation });
  const goalTask =
    request.goalConfirmationTaskId === null
      ? undefined
      : product.tasks.find((task) => task.id === request.goalConfirmationTaskId);
  const approvalPending = currentPendingApprovalOf({ preferences, product }) !== null;

  return {
    ...request,
    ...composer,
    queueMode: preferences.queueMode,
    cloudConsentAccepted: preferences.cloudConsentAccepted,
    conversationMessages,
    taskMessages: currentTask === undefined ? [] : conversationMessages.filter((message) => message.taskId === currentTask.id),
    looseMessages: conversationMessages.filter((message) => message.taskId === undefined),
    goalTask,
    approvalPending,
    composerCanSend: composerCanSend({
      text: composer.composerText,
      skillId: navigation.composerSkillId,
      running: runStatus === "running",
      approvalPending,
      textAttachments: composer.attachedTextEvidence.length,
      imageAttachments: composer.attachedImageEvidence.length,
    }),
    setComposerText: useCallback((text: string) => setComposerText(context, text), [context]),
    setQueueMode: useCallback((mode: QueueMode) => updatePreference(context, "queueMode", mode), [context]),
    submitComposer: useCallback(() => void submitComposer(context), [context]),
    acceptCloudConsent: useCallback(() => acceptCloudConsent(context), [context]),
    declineCloudConsent: useCallback(() => declineCloudConsent(context), [context]),
    confirmTaskGoal: useCallback(() => confirmTaskGoal(context), [context]),
    adjustTaskGoal: useCallback(() => adjustTaskGoal(context), [context]),
    stopRun: useCallback(() => stopGeneration(context), [context]),
    startFreshTask: useCallback(
      (skillId?: string, options?: ResetOptions) => startFreshTask(context, skillId, options),
      [context],
    ),
    startStarterScenario: useCallback((text: string) => startStarterScenario(context, text), [context]),
    clearPendingAttachments: useCallback(() => clearPendingAttachments(context), [context]),
    removePendingAttachment: useCallback((evidenceId: string) => removePendingAttachment(context, evidenceId), [context]),
    useSkill: useCallback((skillId: string) => useSkill(context, skillId), [context]),
    askExpert: useCallback((expert: ExpertProfile) => askExpert(context, expert), [context]),
    toggleSavedExpert: useCallback((expertId: string) => toggleSavedExpert(context, expertId), [context]),
    prefillSkillRequest: useCallback(
      (skillId: string, displayName: string, quarantined?: boolean) =>
        prefillSkillRequest(context, skillId, displayName, quarantined),
      [context],
    ),
    prefillScheduleRequest: useCallback((text?: string) => prefillScheduleRequest(context, text), [context]),
    bindComposerInput: useCallback(
      (element: { focus(): void } | null) => {
        context.session.composerInput = element;
      },
      [context],
    ),
  };
}
