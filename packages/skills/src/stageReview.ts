// The stage review window: whether enough new education material has gathered
// since the last review or attempt, or old material has gone quiet, and which
// material the stage-review skill is then given.
import { isMemoryObservationValid } from "@quorvellin/contracts";
import type { SourceEvidence } from "@quorvellin/contracts";
import { evidenceSet, messageEvidenceText, systemTime } from "./productStateView";
import type { EvidenceItem, StageReviewStateView } from "./productStateView";
import { classifyTaskContext } from "./taskSafety";

export interface StageReviewWindow {
  reason: "new_material" | "stale_context";
  periodStart: string;
  periodEnd: string;
  evidence: SourceEvidence[];
  evidenceFragments: { sourceId: string; content: string }[];
}

interface WindowItem extends EvidenceItem {
  occurredAt: string;
}

const dayMs = 86400000;
const fragmentLimit = 32000;
const newMaterialThreshold = 3;
const handedOn = 12;
const staleDays = 14;
const staleItems = 4;

const isEducation = (text: string) => classifyTaskContext(text).kind === "student-education";

function latest(values: readonly string[]): string | undefined {
  let greatest: string | undefined;
  for (const value of values) if (greatest === undefined || value > greatest) greatest = value;
  return greatest;
}

function windowItems(state: StageReviewStateView, studentId: string, now: number): WindowItem[] {
  const educationTasks = new Set(state.tasks.filter((task) => isEducation(task.title)).map((task) => task.id));
  const messages: WindowItem[] = state.messages
    .filter(
      (message) =>
        message.studentId === studentId &&
        message.kind === "message" &&
        (message.taskId !== undefined ? educationTasks.has(message.taskId) : isEducation(message.content)),
    )
    .map((message) => ({
      id: message.id,
      occurredAt: message.createdAt,
      displayName: message.role === "user" ? "家庭近况反馈" : "澄栎对话结论",
      content: messageEvidenceText(message),
      kind: "note",
    }));
  const observations: WindowItem[] = state.memoryObservations
    .filter((observation) => isMemoryObservationValid(observation, studentId, now))
    .map((observation) => ({
      id: observation.id,
      occurredAt: observation.updatedAt,
      displayName: observation.verificationStatus === "confirmed" ? "已确认观察" : "待验证观察",
      content: `${observation.statement}\n原始依据：${observation.sourceIds.join("、")}`,
      kind: "note",
    }));
  const artifacts: WindowItem[] = state.artifacts
    .filter(
      (artifact) =>
        artifact.studentId === studentId &&
        artifact.content !== undefined &&
        (educationTasks.has(artifact.taskId) || isEducation(`${artifact.title}\n${artifact.content.body}`)),
    )
    .map((artifact) => ({
      id: artifact.id,
      occurredAt: artifact.createdAt,
      displayName: artifact.title,
      content: artifact.content!.body,
      kind: "document",
    }));
  // A stable sort keeps messages, observations and artifacts in that order at equal times.
  return [...messages, ...observations, ...artifacts].sort((left, right) =>
    left.occurredAt < right.occurredAt ? -1 : left.occurredAt > right.occurredAt ? 1 : 0,
  );
}

/** The window of a stage review of the student at `now`, or nothing. */
export function stageReviewWindow(state: StageReviewStateView, studentId: string, now: string): StageReviewWindow | null {
  const instant = Date.parse(now);
  if (!Number.isFinite(instant)) throw new Error("Invalid stage review evaluation time");
  const lastReview = latest(state.stageReviews.filter((review) => review.studentId === studentId).map((review) => review.periodEnd));
  const lastAttempt = latest(
    state.tasks.filter((task) => task.studentId === studentId && task.skillId === "stage-review").map((task) => task.updatedAt),
  );
  const since = latest([lastReview, lastAttempt].filter((value): value is string => value !== undefined));
  const items = windowItems(state, studentId, instant);
  const newest = items.at(-1);
  if (!newest) return null;
  const fresh = since === undefined ? items : items.filter((item) => item.occurredAt > since);
  const stale =
    items.length >= 2 &&
    (instant - Date.parse(newest.occurredAt)) / dayMs >= staleDays &&
    (lastAttempt === undefined || lastAttempt < newest.occurredAt);
  let reason: StageReviewWindow["reason"];
  let chosen: WindowItem[];
  if (fresh.length >= newMaterialThreshold) {
    reason = "new_material";
    chosen = fresh.slice(-handedOn);
  } else if (stale) {
    reason = "stale_context";
    chosen = items.slice(-staleItems);
  } else {
    return null;
  }
  const periodStart = lastReview ?? chosen[0]!.occurredAt;
  const periodEnd = systemTime(instant);
  // A clock moved back can leave the start at or after the end; the skill refuses such a period.
  if (!(Date.parse(periodStart) < instant)) return null;
  return { reason, periodStart, periodEnd, ...evidenceSet(chosen, fragmentLimit) };
}
