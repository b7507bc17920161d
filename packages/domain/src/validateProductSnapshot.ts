// Turns a product state from outside (the stored snapshot, or one the
// controller computed) into a parsed state whose records are in scope.
import {
  artifactRecordSchema,
  conversationMessageRecordSchema,
  conversationRecordSchema,
  installedSkillRecordSchema,
  memoryObservationRecordSchema,
  parse,
  scheduledTaskRecordSchema,
  stageReviewRecordSchema,
  taskRecordSchema,
  workspaceRecordSchema,
} from "@quorvellin/contracts";
import type * as z from "zod";
import { defaultPrimaryConversation } from "./conversationBranches";
import type { ProductState } from "./productState";

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function parseList<S extends z.ZodType>(schema: S, value: unknown): z.output<S>[] {
  return Array.isArray(value) ? value.map((element) => parse(schema, element)) : [];
}

export function validateProductSnapshot(value: unknown): ProductState {
  if (!isObject(value)) throw new Error("Product state must be an object");
  const workspace = parse(workspaceRecordSchema, value.workspace);
  const studentIds = new Set(workspace.students.map((student) => student.id));

  const conversations = Array.isArray(value.conversations)
    ? value.conversations.map((element) => parse(conversationRecordSchema, element))
    : workspace.students.map((student) => defaultPrimaryConversation(workspace, student.id));
  for (const student of workspace.students) {
    const primary = conversations.filter(
      (conversation) => conversation.workspaceId === workspace.id && conversation.studentId === student.id,
    );
    if (primary.length !== 1) throw new Error(`Student must have exactly one primary conversation: ${student.id}`);
  }
  if (conversations.some((c) => c.workspaceId !== workspace.id || !studentIds.has(c.studentId))) {
    throw new Error("Conversation scope is invalid");
  }

  const tasks = parseList(taskRecordSchema, value.tasks);
  const artifacts = parseList(artifactRecordSchema, value.artifacts);
  const messages = parseList(conversationMessageRecordSchema, value.messages);
  const memoryObservations = parseList(memoryObservationRecordSchema, value.memoryObservations);
  const stageReviews = parseList(stageReviewRecordSchema, value.stageReviews);
  const scheduledTasks = parseList(scheduledTaskRecordSchema, value.scheduledTasks);
  const installedSkills = parseList(installedSkillRecordSchema, value.installedSkills);

  const inScope = (record: { workspaceId: string; studentId: string }) =>
    record.workspaceId === workspace.id && studentIds.has(record.studentId);
  const sameScope = (a: { workspaceId: string; studentId: string }, b: { workspaceId: string; studentId: string }) =>
    a.workspaceId === b.workspaceId && a.studentId === b.studentId;

  const messageInScope = (message: (typeof messages)[number]) => {
    if (!inScope(message)) return false;
    const conversation = conversations.find((candidate) => candidate.id === message.conversationId);
    if (conversation === undefined || conversation.studentId !== message.studentId) return false;
    return message.taskId === undefined || tasks.some((task) => task.id === message.taskId && sameScope(task, message));
  };
  if (!messages.every(messageInScope)) throw new Error("Persisted conversation message scope is invalid");
  if (!memoryObservations.every(inScope)) throw new Error("Persisted memory observation scope is invalid");
  const reviewInScope = (review: (typeof stageReviews)[number]) =>
    inScope(review) &&
    (review.artifactId === undefined ||
      artifacts.some((artifact) => artifact.id === review.artifactId && sameScope(artifact, review)));
  if (!stageReviews.every(reviewInScope)) throw new Error("Persisted stage review scope is invalid");
  if (!scheduledTasks.every(inScope)) throw new Error("Persisted scheduled task scope is invalid");
  const skillInScope = (skill: (typeof installedSkills)[number]) =>
    skill.workspaceId === workspace.id && (skill.studentId === undefined || studentIds.has(skill.studentId));
  if (!installedSkills.every(skillInScope)) throw new Error("Persisted installed Skill scope is invalid");

  return {
    workspace,
    tasks,
    artifacts,
    conversations,
    messages,
    memoryObservations,
    stageReviews,
    scheduledTasks,
    installedSkills,
  };
}
