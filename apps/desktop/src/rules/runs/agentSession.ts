// What becomes of a message the family sends while a run is active, and the
// two choices kept in local storage: the queue mode and the permission mode.
import type { ConversationMessageRecord } from "@quorvellin/contracts";
import type { PermissionMode, SteeringMessage } from "@quorvellin/harness";

export type AgentQueueMode = "steer" | "followup" | "interrupt";
export type QueueDeliveryReason = "selected" | "attachments_require_replan" | "run_not_steerable";

export interface ModeOption<T extends string> {
  value: T;
  label: string;
  description: string;
}

export const agentQueueModes: readonly ModeOption<AgentQueueMode>[] = [
  { value: "steer", label: "调整当前任务", description: "在当前安全步骤结束后按新的要求继续。" },
  { value: "followup", label: "完成后处理", description: "保留当前结果，随后在同一对话中处理这条消息。" },
  { value: "interrupt", label: "停止并改做", description: "停止当前任务，立即把这条消息作为新目标。" },
];

export const permissionModeOptions: readonly ModeOption<PermissionMode>[] = [
  {
    value: "workspace-full",
    label: "自动整理并保存（推荐）",
    description: "澄栎可以查找本机学习资料，并保存可以撤销的成果；涉及重要操作仍会先问您。",
  },
  { value: "ask", label: "每次保存前问我", description: "澄栎可以查找本机学习资料；保存、修改或联网前会先征求您的同意。" },
  { value: "custom", label: "只分析，不保存", description: "澄栎只分析当前资料，不自动保存或修改内容。" },
];

export const agentQueueModeStorageKey = "quorvellin:agent-queue-mode";
export const permissionModeStorageKey = "quorvellin:permission-mode";

/** The part of Web Storage the modes read. */
export interface ModeStorage {
  getItem(key: string): string | null;
}

function storedValue(storage: ModeStorage | undefined, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function optionValue<T extends string>(options: readonly ModeOption<T>[], text: string | null): T {
  return (options.find((option) => option.value === text) ?? options[0]!).value;
}

/** A stored value other than the three modes, or storage that cannot be read, gives "steer". */
export function agentQueueModeFrom(text: string | null): AgentQueueMode {
  return optionValue(agentQueueModes, text);
}

/** A stored value other than the three modes, or storage that cannot be read, gives "workspace-full". */
export function permissionModeFrom(text: string | null): PermissionMode {
  return optionValue(permissionModeOptions, text);
}

export function readAgentQueueMode(storage: ModeStorage | undefined): AgentQueueMode {
  return agentQueueModeFrom(storedValue(storage, agentQueueModeStorageKey));
}

export function readPermissionMode(storage: ModeStorage | undefined): PermissionMode {
  return permissionModeFrom(storedValue(storage, permissionModeStorageKey));
}

export function permissionModeDescription(mode: string): string {
  return (permissionModeOptions.find((option) => option.value === mode) ?? permissionModeOptions[0]!).description;
}

export interface QueueDelivery {
  delivery: AgentQueueMode;
  reason: QueueDeliveryReason;
}

export function resolveQueueDelivery(selectedMode: AgentQueueMode, hasAttachments: boolean, canSteer: boolean): QueueDelivery {
  if (selectedMode === "interrupt") return { delivery: "interrupt", reason: "selected" };
  if (selectedMode === "steer" && hasAttachments) return { delivery: "followup", reason: "attachments_require_replan" };
  if (selectedMode === "steer" && !canSteer) return { delivery: "followup", reason: "run_not_steerable" };
  return { delivery: selectedMode, reason: "selected" };
}

type SteeringSource = Pick<
  ConversationMessageRecord,
  "id" | "role" | "content" | "taskId" | "agentRunId" | "agentDelivery" | "createdAt"
>;

/** The steering messages the family sent during a run, oldest first; equal times keep conversation order. */
export function steeringMessagesOfRun(messages: readonly SteeringSource[], taskId: string, runId: string): SteeringMessage[] {
  return messages
    .filter(
      (message) =>
        message.role === "user" &&
        message.taskId === taskId &&
        message.agentRunId === runId &&
        message.agentDelivery === "steer",
    )
    .map((message, index) => ({ message, index }))
    .sort((a, b) =>
      a.message.createdAt < b.message.createdAt ? -1 : a.message.createdAt > b.message.createdAt ? 1 : a.index - b.index,
    )
    .map(({ message }) => ({ id: message.id, content: message.content, createdAt: message.createdAt }));
}
