// Binds the task view's derived values: the task selection, the task's own
// and loose messages (without the message behind the shown result), the
// status presentation, the companion, the chosen expert, the retry offer and
// the action packs of the current plan.
import { useMemo } from "react";
import type { ArtifactRecord, ConversationMessageRecord, TaskRecord } from "@quorvellin/contracts";
import { expertProfileList, starterScenarios } from "@quorvellin/skills";
import { useSlice } from "../../store/store";
import { presentTaskStatus } from "../../rules/tasks/taskExperience";
import type { ControllerContext } from "../context";
import {
  artifactMessageIdOf,
  boundActionPacksOf,
  companionStatusOf,
  looseMessagesOf,
  retryableRunOf,
  taskMessagesOf,
  taskSelectionOf,
} from "./taskView";

export function useTaskView(
  context: ControllerContext,
  { conversationMessages }: { conversationMessages: readonly ConversationMessageRecord[] },
  { openTasks, selectedTask: currentTask }: { openTasks: readonly TaskRecord[]; selectedTask: TaskRecord | undefined },
  { shownArtifact }: { shownArtifact: ArtifactRecord | undefined },
) {
  const { store } = context;
  const navigation = useSlice(store, "navigation");
  const request = useSlice(store, "request");
  const approval = useSlice(store, "approval");
  const result = useSlice(store, "result");
  const runStatus = useSlice(store, "runStatus");
  const { companionExpertId } = useSlice(store, "preferences").appearanceSettings;
  const { activeExpertId } = useSlice(store, "composer");

  const taskSelection = useMemo(
    () => taskSelectionOf(openTasks, navigation.selectedTaskId),
    [openTasks, navigation.selectedTaskId],
  );
  const artifactMessageId = artifactMessageIdOf(shownArtifact);
  // The same arrays while the conversation stays, so typing leaves the message list alone.
  const currentTaskId = currentTask?.id;
  const taskMessages = useMemo(
    () => taskMessagesOf(conversationMessages, currentTaskId, artifactMessageId),
    [conversationMessages, currentTaskId, artifactMessageId],
  );
  const looseMessages = useMemo(() => looseMessagesOf(conversationMessages), [conversationMessages]);
  const activeExpert = useMemo(() => expertProfileList.find((expert) => expert.id === activeExpertId), [activeExpertId]);
  const activeExpertScenarios = useMemo(
    () => (activeExpert === undefined ? [] : starterScenarios(activeExpert.id)),
    [activeExpert],
  );

  return {
    taskSelection,
    taskMessages,
    looseMessages,
    artifactMessageId,
    taskStatusPresentation: currentTask === undefined ? undefined : presentTaskStatus(currentTask.status),
    activeExpert,
    activeExpertScenarios,
    companionExpert: useMemo(() => expertProfileList.find((expert) => expert.id === companionExpertId), [companionExpertId]),
    companionStatus: companionStatusOf(runStatus, currentTask?.status),
    retryableRun: retryableRunOf({ request }),
    boundActionPacks: useMemo(() => boundActionPacksOf({ request, approval, result }), [request, approval, result]),
  };
}
