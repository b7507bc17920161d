// Small record builders over the initial local state, for controller and
// search tests.
import type {
  ArtifactRecord,
  ConversationMessageRecord,
  InstalledSkillRecord,
  MemoryObservationRecord,
  TaskRecord,
} from "@quorvellin/contracts";
import { createInitialLocalState } from "@quorvellin/domain";
import type { ProductState } from "@quorvellin/domain";

export const createdAt = "2026-03-01T08:00:00.000Z";
export const workspaceId = "workspace-local";
export const studentId = "student-local";
export const conversationId = `conversation-${studentId}`;

export function baseState(): ProductState {
  return createInitialLocalState(createdAt);
}

let sequence = 0;
function stamp(): string {
  sequence += 1;
  return new Date(Date.parse(createdAt) + sequence * 1000).toISOString();
}

export function message(content: string, extra: Partial<ConversationMessageRecord> = {}): ConversationMessageRecord {
  return {
    id: `message-${++sequence}`,
    conversationId,
    workspaceId,
    studentId,
    role: "user",
    kind: "message",
    content,
    sourceIds: [],
    createdAt: stamp(),
    ...extra,
  };
}

export function task(title: string, extra: Partial<TaskRecord> = {}): TaskRecord {
  const at = stamp();
  return { id: `task-${++sequence}`, workspaceId, studentId, title, status: "completed", createdAt: at, updatedAt: at, ...extra };
}

export function artifact(title: string, body: string, taskId: string, extra: Partial<ArtifactRecord> = {}): ArtifactRecord {
  const at = stamp();
  return {
    id: `artifact-${++sequence}`,
    workspaceId,
    studentId,
    taskId,
    title,
    status: "accepted",
    version: 1,
    createdAt: at,
    content: {
      format: "markdown",
      body,
      sourceIds: ["source-1"],
      generatedBy: { skillId: "immediate-learning", skillVersion: "1.0.0", outputContractName: "immediate-learning" },
      generatedAt: at,
    },
    ...extra,
  };
}

export function observation(statement: string, extra: Partial<MemoryObservationRecord> = {}): MemoryObservationRecord {
  const at = stamp();
  return {
    id: `memory-${++sequence}`,
    workspaceId,
    studentId,
    statement,
    sourceIds: ["source-1"],
    status: "active",
    verificationStatus: "pending",
    observedAt: at,
    createdAt: at,
    updatedAt: at,
    ...extra,
  };
}

export function installedSkill(id: string, extra: Partial<InstalledSkillRecord> = {}): InstalledSkillRecord {
  return {
    id,
    source: "third_party",
    displayName: `技能 ${id}`,
    description: "外部技能",
    version: "1.0.0",
    status: "quarantined",
    instructions: "按步骤讲解。",
    riskFindings: [],
    workspaceId,
    studentId,
    createdAt,
    updatedAt: createdAt,
    ...extra,
  };
}
