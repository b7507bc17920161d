// Stand-ins for controller values and handlers that the run, approval,
// result and automation flows bring when they land. Each is replaced by the
// controller's own member of the same name; nothing here writes state.
import { useCallback, useEffect, useMemo, useRef } from "react";
import type { ArtifactRecord } from "@quorvellin/contracts";
import { expertProfileList, starterScenarios } from "@quorvellin/skills";
import type { CompanionStatus } from "../../appearanceExperience";
import { buildAnswerDocument } from "../../answerDocument";
import { presentArtifact, resultPresentationOf } from "../../artifactPresentation";
import type { AppController } from "../../controller/useAppController";
import { lessonFromArtifact } from "../../interactiveLesson";
import { presentTaskStatus } from "../../taskExperience";
import type { TaskSelectionKind } from "../task-canvas/TaskCanvas";

const noop = () => undefined;

/** Handlers of flows not on this branch yet: the canvas draws their controls, and a click does nothing. */
export const pendingHandlers = {
  resumeRun: noop,
  dismissRecoverableRun: noop,
  startDueScheduledTask: noop,
  resolveDueScheduledTask: noop,
  approvePendingAction: noop,
  declinePendingAction: noop,
  retryFailedRun: noop,
  saveRunResult: noop,
  rateResult: noop,
  openLessonInBrowser: noop,
  mutateArtifact: noop,
  copyAnswerDocument: noop,
  exportAnswerWord: noop,
  submitArtifactRevision: noop,
  removePendingAttachment: noop,
  dismissVoiceError: noop,
};

function companionStatusOf(runStatus: string, taskStatus: string | undefined): CompanionStatus {
  if (runStatus === "running" || taskStatus === "running") return "running";
  if (taskStatus === "waiting_for_input" || taskStatus === "awaiting_confirmation") return "waiting";
  for (const status of ["failed", "cancelled", "completed"] as const) {
    if (runStatus === status || taskStatus === status) return status;
  }
  return "idle";
}

function byVersionDescending(a: ArtifactRecord, b: ArtifactRecord): number {
  return b.version - a.version;
}

/** Values derived from the controller's state until the controller gives them itself. */
export function usePendingControllerValues(c: AppController) {
  const composerElement = useRef<HTMLTextAreaElement | null>(null);
  const scrollElement = useRef<HTMLDivElement | null>(null);
  const { bindComposerInput } = c;
  const composerRef = useCallback(
    (element: HTMLTextAreaElement | null) => {
      composerElement.current = element;
      bindComposerInput(element);
    },
    [bindComposerInput],
  );
  const focusComposer = useCallback(() => {
    setTimeout(() => composerElement.current?.focus(), 0);
  }, []);

  // A new run scrolls the task to its end once.
  useEffect(() => {
    if (c.runStatus !== "running") return undefined;
    const frame = requestAnimationFrame(() => {
      const element = scrollElement.current;
      if (element !== null) element.scrollTop = element.scrollHeight;
    });
    return () => cancelAnimationFrame(frame);
  }, [c.runStatus]);

  const { selectedTask, productState, resultState } = c;
  const taskArtifacts = useMemo(
    () =>
      selectedTask === undefined
        ? []
        : productState.artifacts.filter((artifact) => artifact.taskId === selectedTask.id).sort(byVersionDescending),
    [productState.artifacts, selectedTask],
  );
  // Kept as the same arrays while the conversation does not change, so typing leaves the message list alone.
  const { conversationMessages } = c;
  const selectedTaskId = selectedTask?.id;
  const visibleTaskMessages = useMemo(
    () => (selectedTaskId === undefined ? [] : conversationMessages.filter((message) => message.taskId === selectedTaskId)),
    [conversationMessages, selectedTaskId],
  );
  const legacyMessages = useMemo(
    () => conversationMessages.filter((message) => message.taskId === undefined),
    [conversationMessages],
  );
  const latestArtifact = taskArtifacts[0] ?? null;
  const chosen = taskArtifacts.find((artifact) => artifact.id === resultState.selectedArtifactId);
  const shownArtifact = chosen ?? latestArtifact;
  const shown = useMemo(() => {
    if (shownArtifact === null) return null;
    const presentation = presentArtifact(shownArtifact);
    return { presentation, document: buildAnswerDocument(presentation), lesson: lessonFromArtifact(shownArtifact) };
  }, [shownArtifact]);

  const taskSelection: { kind: TaskSelectionKind } = {
    kind: c.freshTask
      ? "empty"
      : selectedTask !== undefined
        ? "explicit"
        : c.openTasks.length > 0
          ? "missing"
          : "empty",
  };
  const settings = c.savedAppearanceSettings;
  const companionExpert = expertProfileList.find((expert) => expert.id === settings.companionExpertId);
  const chosenExpert = expertProfileList.find((expert) => expert.id === c.activeExpertId) ?? null;
  const approvalPending = c.approvalPending;

  return {
    composerRef,
    focusComposer,
    scrollRef: scrollElement,
    taskSelection,
    visibleTaskMessages,
    legacyMessages,
    setChosenTaskId: (taskId: string | null) => {
      const newest = c.openTasks[0];
      if (taskId !== null) c.openTask(taskId);
      else if (newest !== undefined) c.openTask(newest.id);
    },
    companion:
      settings.companionEnabled && companionExpert !== undefined
        ? { expert: companionExpert, status: companionStatusOf(c.runStatus, selectedTask?.status) }
        : null,
    hideCompanion: () => c.updateSavedAppearanceSettings({ ...settings, companionEnabled: false }),
    chosenExpert,
    chosenExpertScenarios: chosenExpert === null ? [] : starterScenarios(chosenExpert.id),
    familyTaskState: selectedTask === undefined ? null : presentTaskStatus(selectedTask.status),
    taskArtifacts,
    latestArtifact,
    shownArtifact,
    showingLatestArtifact: shownArtifact !== null && shownArtifact.id === latestArtifact?.id,
    shownPresentation: shown?.presentation ?? null,
    shownAnswerDocument: shown?.document ?? null,
    shownLesson: shown?.lesson ?? null,
    pendingApproval: approvalPending ? c.preferences.pendingApproval : null,
    livePresentation: resultPresentationOf(resultState.resultReady, resultState.completedPlan, c.answerText),
    dueScheduledReminder: c.automationState.offeredScheduledTask,
    retryableRun: false,
    boundActionPacks: [] as { id: string; displayName: string }[],
  };
}
