// Which task the conversation view of a student shows, and which messages
// belong to that task or to the general conversation.
import type { ConversationMessageRecord, TaskRecord } from "@quorvellin/contracts";
import { compareText } from "./productState";

export type StudentTaskSelection =
  | { kind: "explicit"; task: TaskRecord }
  | { kind: "missing"; requestedTaskId: string }
  | { kind: "default"; task: TaskRecord }
  | { kind: "empty" };

export function selectStudentTask(
  tasks: readonly TaskRecord[],
  studentId: string,
  requestedTaskId?: string,
): StudentTaskSelection {
  const own = tasks
    .filter((task) => task.studentId === studentId)
    .sort((a, b) => compareText(b.updatedAt, a.updatedAt));
  if (requestedTaskId !== undefined && requestedTaskId !== "") {
    const task = own.find((candidate) => candidate.id === requestedTaskId);
    return task === undefined ? { kind: "missing", requestedTaskId } : { kind: "explicit", task };
  }
  const first = own[0];
  return first === undefined ? { kind: "empty" } : { kind: "default", task: first };
}

export function messagesOfTask(
  messages: readonly ConversationMessageRecord[],
  taskId?: string,
): ConversationMessageRecord[] {
  if (taskId === undefined) return [];
  return messages.filter((message) => message.taskId === taskId);
}

export function messagesWithoutTask(messages: readonly ConversationMessageRecord[]): ConversationMessageRecord[] {
  return messages.filter((message) => message.taskId === undefined);
}
