// Trying another way from an earlier answer: the conversation forks at that
// message, the view follows the branch and the main line stays whole. Also
// the ways into a task: from the history, the sidebar or a search result.
import type { ConversationRecord } from "@quorvellin/contracts";
import { activeBranchMessages, cutUtf16 } from "@quorvellin/domain";
import type { SearchResult } from "../../rules/tasks/globalSearch";
import type { ControllerState } from "../../store/controllerState";
import { patchSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import { recordAuditEvent } from "../runs/audit";
import { resetComposerFor, startFreshTask } from "../requests/composerReset";
import { setComposerText } from "../requests/drafts";
import { composerSkillOfTask, currentTaskOf, openTasksOf, showView, studentTasksOf } from "./taskNavigation";
import { openStudentDirectory, studentFolderNames } from "../workspace/workspaceSetup";

export const branchComposerText = "请从这里换一个思路继续：";
const labelTextLength = 28;

/** "从“{text}”继续": the first 28 characters of the forking message, white-space runs as one space. */
export function branchLabel(content: string): string {
  return `从“${cutUtf16(content.replace(/\s+/gu, " "), labelTextLength)}”继续`;
}

function studentConversation(state: ControllerState): ConversationRecord | undefined {
  const { product } = state;
  return product.conversations.find((conversation) => conversation.studentId === product.workspace.currentStudentId);
}

/** The conversation branch operations are open: a conversation, no run in progress, no approval waiting. */
function branchableConversation(context: ControllerContext): ConversationRecord | undefined {
  const state = context.store.getState();
  const pending = state.preferences.pendingApproval;
  const approvalWaits =
    pending !== null &&
    pending.workspaceId === state.product.workspace.id &&
    pending.studentId === state.product.workspace.currentStudentId;
  if (state.runStatus === "running" || approvalWaits) return undefined;
  return studentConversation(state);
}

function dispatched(context: ControllerContext, apply: () => void): boolean {
  try {
    apply();
    return true;
  } catch {
    // The reducer refused (not a fork of the active path, an unknown branch): nothing changed.
    return false;
  }
}

function composerSkillNow(context: ControllerContext): string {
  return composerSkillOfTask(currentTaskOf(context.store.getState()));
}

export function branchFromMessage(context: ControllerContext, messageId: string): void {
  const conversation = branchableConversation(context);
  if (conversation === undefined) return;
  const message = activeBranchMessages(context.store.getState().product, conversation.id).find(
    (candidate) => candidate.id === messageId,
  );
  if (message === undefined) return;
  const branch = {
    id: `branch-${context.uuid()}`,
    ...(conversation.activeBranchId === undefined ? {} : { parentBranchId: conversation.activeBranchId }),
    forkedAtMessageId: message.id,
    label: branchLabel(message.content),
    createdAt: new Date(context.now()).toISOString(),
  };
  const forked = dispatched(context, () =>
    context.dispatch({ type: "conversationBranched", conversationId: conversation.id, branch }),
  );
  if (!forked) return;
  recordAuditEvent(context, conversation.id, "conversation_branched", "recorded", branch.id, [message.id]);
  startFreshTask(context, composerSkillNow(context));
  setComposerText(context, branchComposerText);
}

/** Shows a branch, or the main line without an id. */
export function activateBranch(context: ControllerContext, branchId?: string): void {
  const conversation = branchableConversation(context);
  if (conversation === undefined) return;
  const activated = dispatched(context, () =>
    context.dispatch({
      type: "conversationBranchActivated",
      conversationId: conversation.id,
      ...(branchId === undefined ? {} : { branchId }),
    }),
  );
  if (!activated) return;
  recordAuditEvent(context, conversation.id, "branch_activated", "recorded");
  startFreshTask(context, composerSkillNow(context));
}

export function openTask(context: ControllerContext, taskId: string): void {
  const { product } = context.store.getState();
  const task = openTasksOf(studentTasksOf(product.tasks, product.workspace.currentStudentId)).find(
    (candidate) => candidate.id === taskId,
  );
  // An archived, automation or unknown task is shown without touching the composer.
  if (task !== undefined) resetComposerFor(context, composerSkillOfTask(task), { preserveComposer: true });
  patchSlice(context.store, "navigation", { selectedTaskId: taskId, freshTask: false, primaryView: "task" });
}

/** Closes the search and shows where the result lives. */
export async function openSearchResult(context: ControllerContext, result: SearchResult): Promise<void> {
  patchSlice(context.store, "dialogs", { globalSearchOpen: false });
  if (result.taskId !== undefined) {
    openTask(context, result.taskId);
    return;
  }
  switch (result.kind) {
    case "skill":
      showView(context, "skills");
      return;
    case "memory":
    case "review":
      showView(context, "dashboard");
      return;
    case "scheduled":
      showView(context, "scheduled");
      return;
    case "file": {
      const folder = result.location.split(/[/\\]/u)[0] ?? "";
      if (studentFolderNames.includes(folder)) await openStudentDirectory(context, folder);
      else showView(context, "workspace");
      return;
    }
    default:
      showView(context, "task");
  }
}
