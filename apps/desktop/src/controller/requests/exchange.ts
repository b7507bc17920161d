// A question and its answer written into the conversation without a model:
// every exchange answered locally goes through here.
import type { ConversationMessageRecord, ConversationRecord } from "@quorvellin/contracts";
import { patchSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import { currentConversationOf } from "./currentScope";
import { currentTaskOf } from "../navigation/taskNavigation";

export const isoNow = (context: ControllerContext): string => new Date(context.now()).toISOString();

export type MessageFields = Pick<ConversationMessageRecord, "role" | "kind" | "content" | "sourceIds"> & { taskId?: string };

/** A new message of the conversation: a fresh id, the conversation's scope, and the given time (now by default). */
export function conversationMessage(
  context: ControllerContext,
  conversation: Pick<ConversationRecord, "id" | "workspaceId" | "studentId">,
  fields: MessageFields,
  time: number = context.now(),
): ConversationMessageRecord {
  return {
    id: `message-${context.uuid()}`,
    conversationId: conversation.id,
    workspaceId: conversation.workspaceId,
    studentId: conversation.studentId,
    ...fields,
    createdAt: new Date(time).toISOString(),
  };
}

/** A local question and answer in the current conversation, the answer 1 ms after the question. */
export function appendExchange(
  context: ControllerContext,
  userText: string,
  assistantText: string,
  taskId: string | undefined = currentTaskOf(context.store.getState())?.id,
): void {
  const { product } = context.store.getState();
  const conversation = currentConversationOf(product);
  if (conversation === undefined) return;
  const at = context.now();
  const fields = (role: "user" | "assistant", content: string) => ({
    role,
    kind: "message" as const,
    content,
    sourceIds: [],
    ...(taskId === undefined ? {} : { taskId }),
  });
  const message = (role: "user" | "assistant", content: string, time: number) =>
    conversationMessage(context, conversation, fields(role, content), time);
  context.dispatch({ type: "messageAppended", message: message("user", userText, at) });
  context.dispatch({ type: "messageAppended", message: message("assistant", assistantText, at + 1) });
  patchSlice(context.store, "composer", { composerText: "" });
  patchSlice(context.store, "navigation", { freshTask: false });
}

