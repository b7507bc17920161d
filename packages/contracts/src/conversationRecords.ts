// A student's primary conversation with its branches, and its messages.
import * as z from "zod";
import {
  constant,
  customIssue,
  enumeration,
  list,
  recordIdSchema,
  text,
  timestampSchema,
  withRules,
} from "./valueKinds";

export const conversationBranchSchema = z.strictObject({
  id: recordIdSchema,
  parentBranchId: recordIdSchema.optional(),
  forkedAtMessageId: recordIdSchema,
  label: text(1, 120),
  createdAt: timestampSchema,
});
export type ConversationBranch = z.output<typeof conversationBranchSchema>;

export const conversationRecordSchema = withRules(
  z.object({
    id: recordIdSchema,
    workspaceId: recordIdSchema,
    studentId: recordIdSchema,
    kind: constant("primary"),
    title: text(1, 120),
    createdAt: timestampSchema,
    updatedAt: timestampSchema,
    lastMessageAt: timestampSchema.optional(),
    scrollAnchorMessageId: recordIdSchema.optional(),
    activeBranchId: recordIdSchema.optional(),
    branches: list(conversationBranchSchema, undefined, 64).optional(),
  }),
  (conversation, ctx) => {
    const branches = conversation.branches ?? [];
    const seen = new Set<string>();
    branches.forEach((branch, index) => {
      if (seen.has(branch.id)) {
        customIssue(ctx, "Conversation branch ids must be unique", ["branches", index, "id"]);
      }
      seen.add(branch.id);
    });
    if (conversation.activeBranchId !== undefined && !seen.has(conversation.activeBranchId)) {
      customIssue(ctx, "Active conversation branch must exist", ["activeBranchId"]);
    }
    branches.forEach((branch, index) => {
      if (branch.parentBranchId === undefined) return;
      if (!seen.has(branch.parentBranchId)) {
        customIssue(ctx, "Parent conversation branch must exist", ["branches", index, "parentBranchId"]);
      }
      if (branch.parentBranchId === branch.id) {
        customIssue(ctx, "Conversation branch cannot be its own parent", ["branches", index, "parentBranchId"]);
      }
    });
  },
);
export type ConversationRecord = z.output<typeof conversationRecordSchema>;

export const messageRoleSchema = enumeration(["user", "assistant", "system"]);
export const messageKindSchema = enumeration(["message", "status", "artifact_notice", "source_notice"]);
export const agentDeliverySchema = enumeration(["steer", "followup", "interrupt"]);
export type MessageRole = z.output<typeof messageRoleSchema>;
export type MessageKind = z.output<typeof messageKindSchema>;
export type AgentDelivery = z.output<typeof agentDeliverySchema>;

export const conversationMessageRecordSchema = withRules(
  z.object({
    id: recordIdSchema,
    conversationId: recordIdSchema,
    workspaceId: recordIdSchema,
    studentId: recordIdSchema,
    role: messageRoleSchema,
    kind: messageKindSchema,
    content: text(1, 524288),
    sourceIds: z.array(recordIdSchema).default(() => []),
    taskId: recordIdSchema.optional(),
    agentDelivery: agentDeliverySchema.optional(),
    agentRunId: recordIdSchema.optional(),
    agentBranchId: recordIdSchema.optional(),
    createdAt: timestampSchema,
  }),
  (message, ctx) => {
    if (message.agentDelivery === "steer" && (message.taskId === undefined || message.agentRunId === undefined)) {
      customIssue(ctx, "Steering messages must identify the active task and run", ["agentDelivery"]);
    }
  },
);
export type ConversationMessageRecord = z.output<typeof conversationMessageRecordSchema>;

