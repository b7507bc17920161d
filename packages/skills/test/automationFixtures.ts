// Records of one student's product state, each varied by the test that uses it.
import type {
  ArtifactRecord,
  ConversationMessageRecord,
  MemoryObservationRecord,
  ScheduledTaskRecord,
  TaskRecord,
} from "@quorvellin/contracts";

export const scope = { workspaceId: "ws", studentId: "s1" };
const at = "2025-03-01T00:00:00.000Z";

export const scheduled = (id: string, extra: Partial<ScheduledTaskRecord> = {}): ScheduledTaskRecord => ({
  id,
  ...scope,
  origin: "user",
  instruction: "复习错题",
  schedule: { kind: "once", expression: "明天晚上", timezone: "Asia/Shanghai" },
  status: "active",
  createdAt: at,
  updatedAt: at,
  ...extra,
});

export const message = (id: string, extra: Partial<ConversationMessageRecord> = {}): ConversationMessageRecord => ({
  id,
  conversationId: "c1",
  ...scope,
  role: "user",
  kind: "message",
  content: `数学作业${id}`,
  sourceIds: [],
  createdAt: at,
  ...extra,
});

export const artifact = (id: string, extra: Partial<ArtifactRecord> = {}): ArtifactRecord => ({
  id,
  ...scope,
  taskId: "learn-1",
  title: `讲解${id}`,
  status: "accepted",
  version: 1,
  createdAt: at,
  content: {
    format: "markdown",
    body: `内容${id}`,
    sourceIds: ["m1"],
    generatedBy: { skillId: "immediate-learning", skillVersion: "1.1.0", outputContractName: "immediate-learning-output-v1" },
    generatedAt: at,
  },
  ...extra,
});

export const observation = (id: string, extra: Partial<MemoryObservationRecord> = {}): MemoryObservationRecord => ({
  id,
  ...scope,
  statement: `观察${id}`,
  sourceIds: ["m1"],
  status: "active",
  verificationStatus: "pending",
  observedAt: at,
  createdAt: at,
  updatedAt: at,
  ...extra,
});

export const task = (id: string, title: string, extra: Partial<TaskRecord> = {}): TaskRecord => ({
  id,
  ...scope,
  title,
  status: "completed",
  createdAt: at,
  updatedAt: at,
  ...extra,
});
