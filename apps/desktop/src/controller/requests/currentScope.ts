// The current student's conversation, task and task messages as the request
// flows read them, derived from the store at the moment they are asked.
import type { AgentApprovalRequest } from "../../rules/runs/agentApprovals";
import type { ConversationMessageRecord, ConversationRecord } from "@quorvellin/contracts";
import { activeBranchMessages } from "@quorvellin/domain";
import type { ProductState } from "@quorvellin/domain";
import type { ControllerState } from "../../store/controllerState";
import { currentTaskOf } from "../navigation/taskNavigation";

export function currentConversationOf(product: ProductState): ConversationRecord | undefined {
  return product.conversations.find((conversation) => conversation.studentId === product.workspace.currentStudentId);
}

/** The messages of the current conversation along its active branch path. */
export function conversationMessagesOf(product: ProductState): ConversationMessageRecord[] {
  const conversation = currentConversationOf(product);
  return conversation === undefined ? [] : activeBranchMessages(product, conversation.id);
}

export function taskMessagesOf(state: Pick<ControllerState, "product" | "navigation">): ConversationMessageRecord[] {
  const task = currentTaskOf(state);
  if (task === undefined) return [];
  const { product } = state;
  const conversation = currentConversationOf(product);
  if (conversation === undefined) return [];
  // Without branches every message of the main line shows: the task's few are
  // picked before they are ordered, not after the whole conversation is.
  if ((conversation.branches ?? []).length === 0) {
    return product.messages
      .filter(
        (message) =>
          message.taskId === task.id &&
          message.conversationId === conversation.id &&
          message.workspaceId === conversation.workspaceId &&
          message.studentId === conversation.studentId &&
          message.agentBranchId === undefined,
      )
      .sort((a, b) => (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0));
  }
  return activeBranchMessages(product, conversation.id).filter((message) => message.taskId === task.id);
}

/** The pending approval when it belongs to the current workspace and student: the only one shown as a card. */
export function currentPendingApprovalOf(state: Pick<ControllerState, "preferences" | "product">): AgentApprovalRequest | null {
  const pending = state.preferences.pendingApproval;
  const { workspace } = state.product;
  return pending !== null && pending.workspaceId === workspace.id && pending.studentId === workspace.currentStudentId
    ? pending
    : null;
}
