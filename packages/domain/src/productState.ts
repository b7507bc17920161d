// The whole saved state of one workspace, as the front end holds it.
import type {
  ArtifactRecord,
  ConversationMessageRecord,
  ConversationRecord,
  InstalledSkillRecord,
  MemoryObservationRecord,
  ScheduledTaskRecord,
  StageReviewRecord,
  TaskRecord,
  WorkspaceRecord,
} from "@quorvellin/contracts";

export interface ProductState {
  workspace: WorkspaceRecord;
  tasks: TaskRecord[];
  artifacts: ArtifactRecord[];
  conversations: ConversationRecord[];
  messages: ConversationMessageRecord[];
  memoryObservations: MemoryObservationRecord[];
  stageReviews: StageReviewRecord[];
  scheduledTasks: ScheduledTaskRecord[];
  installedSkills: InstalledSkillRecord[];
}

/** The same members, as `ProductSnapshot` crosses the command boundary. */
export type ProductSnapshot = ProductState;

/** Compares time stamps and identifiers as text, code unit by code unit. */
export function compareText(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}
