// The primary conversation of a student and the messages along its active branch.
import { conversationRecordSchema, parse } from "@quorvellin/contracts";
import type { ConversationBranch, ConversationMessageRecord, ConversationRecord, WorkspaceRecord } from "@quorvellin/contracts";
import { compareText } from "./productState";
import type { ProductState } from "./productState";

/** The conversation every student has from the start, dated with the workspace. */
export function defaultPrimaryConversation(
  workspace: Pick<WorkspaceRecord, "id" | "createdAt">,
  studentId: string,
): ConversationRecord {
  return parse(conversationRecordSchema, {
    id: `conversation-${studentId}`,
    workspaceId: workspace.id,
    studentId,
    kind: "primary",
    title: "持续对话",
    createdAt: workspace.createdAt,
    updatedAt: workspace.createdAt,
  });
}

/** The branches from the main line down to the active branch. */
function activeBranchChain(conversation: ConversationRecord): ConversationBranch[] {
  const byId = new Map((conversation.branches ?? []).map((branch) => [branch.id, branch]));
  const chain: ConversationBranch[] = [];
  const seen = new Set<string>();
  let nextId = conversation.activeBranchId;
  while (nextId !== undefined) {
    if (seen.has(nextId)) throw new Error("Conversation branch cycle detected");
    seen.add(nextId);
    const branch = byId.get(nextId);
    if (branch === undefined) throw new Error("Active conversation branch is missing");
    chain.push(branch);
    nextId = branch.parentBranchId;
  }
  return chain.reverse();
}

/** The messages the conversation shows: each level of the chain up to its fork, then the whole active line. */
export function activeBranchMessages(state: ProductState, conversationId: string): ConversationMessageRecord[] {
  const conversation = state.conversations.find((candidate) => candidate.id === conversationId);
  if (conversation === undefined) return [];
  const chain = activeBranchChain(conversation);
  const sorted = state.messages
    .filter(
      (message) =>
        message.conversationId === conversation.id &&
        message.workspaceId === conversation.workspaceId &&
        message.studentId === conversation.studentId,
    )
    .sort((a, b) => compareText(a.createdAt, b.createdAt));

  const shown: ConversationMessageRecord[] = [];
  const levels: (string | undefined)[] = [undefined, ...chain.map((branch) => branch.id)];
  levels.forEach((branchId, level) => {
    const next = chain[level];
    for (const message of sorted) {
      if (message.agentBranchId !== branchId) continue;
      shown.push(message);
      if (next !== undefined && message.id === next.forkedAtMessageId) break;
    }
  });
  return shown;
}
