// Values the task view draws, derived from the controller's state alone:
// which task is on show and why, its messages, the companion's state, the
// retry offer and the action packs the current plan may use.
import type { ArtifactRecord, ConversationMessageRecord, TaskRecord } from "@quorvellin/contracts";
import { actionPacksForTools } from "../../rules/runs/agentActionPacks";
import type { CompanionStatus } from "../../rules/settings/appearanceExperience";
import type { ControllerState, RunStatus } from "../../store/controllerState";
import { selectedTaskOf } from "./taskNavigation";

export type TaskSelection =
  | { kind: "explicit"; task: TaskRecord }
  | { kind: "missing"; requestedId: string }
  | { kind: "default"; task: TaskRecord }
  | { kind: "empty" };

export function taskSelectionOf(openTasks: readonly TaskRecord[], selectedTaskId: string | null): TaskSelection {
  const task = selectedTaskOf(openTasks, selectedTaskId, false);
  if (selectedTaskId !== null) {
    return task === undefined ? { kind: "missing", requestedId: selectedTaskId } : { kind: "explicit", task };
  }
  return task === undefined ? { kind: "empty" } : { kind: "default", task };
}

/** The assistant message a result artifact was made from: the result section shows it instead. */
export function artifactMessageIdOf(artifact: Pick<ArtifactRecord, "id"> | undefined): string | undefined {
  const prefix = "artifact-";
  if (artifact === undefined || !artifact.id.startsWith(prefix)) return undefined;
  return `message-${artifact.id.slice(prefix.length)}-assistant`;
}

export function taskMessagesOf(
  messages: readonly ConversationMessageRecord[],
  taskId: string | undefined,
  artifactMessageId: string | undefined,
): ConversationMessageRecord[] {
  if (taskId === undefined) return [];
  return messages.filter((message) => message.taskId === taskId && message.id !== artifactMessageId);
}

export function looseMessagesOf(messages: readonly ConversationMessageRecord[]): ConversationMessageRecord[] {
  return messages.filter((message) => message.taskId === undefined);
}

export function companionStatusOf(runStatus: RunStatus, taskStatus: TaskRecord["status"] | undefined): CompanionStatus {
  if (runStatus === "running" || taskStatus === "running") return "running";
  if (taskStatus === "waiting_for_input" || taskStatus === "awaiting_confirmation") return "waiting";
  for (const status of ["failed", "cancelled", "completed"] as const) {
    if (runStatus === status || taskStatus === status) return status;
  }
  return "idle";
}

/** "重新处理" is offered while a failed first attempt left an upgraded plan behind. */
export function retryableRunOf(state: Pick<ControllerState, "request">): boolean {
  return state.request.preparedRun.upgradePlan !== null;
}

/** The action packs holding a tool of the prepared, held or validated plan. */
export function boundActionPacksOf(state: Pick<ControllerState, "request" | "approval" | "result">) {
  const plan = state.request.preparedRun.plan ?? state.approval.approvalPlan ?? state.result.completedPlan;
  return plan === null ? [] : actionPacksForTools(plan.allowedTools);
}
