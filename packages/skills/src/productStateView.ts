// The parts of the product state the automation rules read, as plain lists;
// any state holding at least these members can be passed.
import type {
  ArtifactRecord,
  ConversationMessageRecord,
  MemoryObservationRecord,
  ScheduledTaskRecord,
  SourceEvidence,
  StageReviewRecord,
  TaskRecord,
} from "@quorvellin/contracts";

export interface AutomationStateView {
  scheduledTasks: readonly ScheduledTaskRecord[];
  artifacts: readonly ArtifactRecord[];
  messages: readonly ConversationMessageRecord[];
  memoryObservations: readonly MemoryObservationRecord[];
}

export interface StageReviewStateView {
  stageReviews: readonly StageReviewRecord[];
  tasks: readonly TaskRecord[];
  messages: readonly ConversationMessageRecord[];
  memoryObservations: readonly MemoryObservationRecord[];
  artifacts: readonly ArtifactRecord[];
}

/** One piece of material handed to a background skill. */
export interface EvidenceItem {
  id: string;
  displayName: string;
  kind: SourceEvidence["kind"];
  content: string;
}

export interface EvidenceSet {
  evidence: SourceEvidence[];
  evidenceFragments: { sourceId: string; content: string }[];
}

/** Descriptors and fragments of the items, in order, each fragment cut to `limit`. */
export function evidenceSet(items: readonly EvidenceItem[], limit: number): EvidenceSet {
  return {
    evidence: items.map((item) => ({
      id: item.id,
      displayName: item.displayName,
      kind: item.kind,
      immutable: true,
      contentRef: item.id,
    })),
    evidenceFragments: items.map((item) => ({ sourceId: item.id, content: item.content.slice(0, limit) })),
  };
}

/** The speaker prefix of a message as evidence: "用户：" or "澄栎：". */
export function messageEvidenceText(message: Pick<ConversationMessageRecord, "role" | "content">): string {
  return `${message.role === "user" ? "用户" : "澄栎"}：${message.content}`;
}

/** A time in the system's own form: UTC with milliseconds and "Z". */
export function systemTime(instant: number): string {
  return new Date(instant).toISOString();
}
