// The named changes of the product state; each carries its payload.
import type { SkillStatus, StudentGrade, TaskGoal, TaskStatus } from "@quorvellin/contracts";

// Records arrive as plain JSON values and are parsed by the reducer.
type Incoming = object;

export type ProductStateAction =
  | { type: "stateLoaded"; state: unknown }
  | { type: "studentSwitched"; studentId: string }
  | { type: "studentAdded"; student: Incoming; conversation: Incoming }
  | { type: "studentProfileChanged"; studentId: string; displayName: string; grade: StudentGrade }
  | { type: "taskCreated"; task: Incoming }
  | { type: "taskStatusChanged"; taskId: string; status: TaskStatus; occurredAt: string }
  | { type: "tasksArchived"; studentId: string; taskIds: readonly string[]; occurredAt: string }
  | { type: "tasksRestored"; studentId: string; taskIds: readonly string[]; occurredAt: string }
  | {
      type: "taskExperienceChanged";
      taskId: string;
      goal?: TaskGoal;
      outcomeSummary?: string;
      completedAt?: string;
      occurredAt: string;
    }
  | { type: "messageAppended"; message: Incoming }
  | { type: "conversationBranched"; conversationId: string; branch: Incoming }
  | { type: "conversationBranchActivated"; conversationId: string; branchId?: string }
  | { type: "memoryObservationUpserted"; observation: Incoming }
  | { type: "memoryObservationRemoved"; observationId: string }
  | { type: "stageReviewAdded"; review: Incoming }
  | { type: "scheduledTaskUpserted"; scheduledTask: Incoming }
  | { type: "installedSkillUpserted"; installedSkill: Incoming }
  | { type: "installedSkillRemoved"; installedSkillId: string }
  | { type: "installedSkillStatusChanged"; installedSkillId: string; status: SkillStatus; occurredAt: string }
  | { type: "artifactAccepted"; artifactId: string; occurredAt: string }
  | { type: "artifactReverted"; artifactId: string; occurredAt: string };

export type ProductStateActionType = ProductStateAction["type"];
