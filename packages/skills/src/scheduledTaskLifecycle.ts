// Scheduled tasks made from skill answers: a family's request through the
// scheduled-task skill, and the review schedule a learning answer suggests.
import type { ScheduledTaskRecord } from "@quorvellin/contracts";
import type { ImmediateLearningOutput, ScheduledTaskOutput } from "./skillContracts";
import { systemTime } from "./productStateView";

const dayMs = 86400000;

/** A model's time as the same instant in the system's form, so text comparison orders it. */
export function normalizedTime(value: string): string {
  return systemTime(Date.parse(value));
}

/** The record a scheduled-task answer creates, updates or cancels; nothing for a clarifying answer. */
export function scheduledTaskFromOutput(
  output: ScheduledTaskOutput,
  tasks: readonly ScheduledTaskRecord[],
  workspaceId: string,
  studentId: string,
  now: string,
  createId: string,
): ScheduledTaskRecord | null {
  if (output.action === "clarify") return null;
  const wanted = output.action === "create" ? createId : output.targetTaskId;
  const existing = tasks.find(
    (task) => task.id === wanted && task.workspaceId === workspaceId && task.studentId === studentId,
  );
  if (!existing && output.action !== "create") {
    throw new Error("没有找到要修改或取消的安排，请在对话中再描述清楚一些。");
  }
  return {
    id: existing?.id ?? createId,
    workspaceId,
    studentId,
    origin: existing?.origin ?? "user",
    ...(existing?.sourceTaskId === undefined ? {} : { sourceTaskId: existing.sourceTaskId }),
    ...(existing?.openingQuestion === undefined ? {} : { openingQuestion: existing.openingQuestion }),
    instruction: output.instruction,
    schedule: { ...output.schedule },
    status: output.action === "cancel" ? "cancelled" : "active",
    ...(output.dueAt === null ? {} : { dueAt: normalizedTime(output.dueAt) }),
    ...(existing?.lastEvaluatedAt === undefined ? {} : { lastEvaluatedAt: existing.lastEvaluatedAt }),
    ...(existing?.lastRunAt === undefined ? {} : { lastRunAt: existing.lastRunAt }),
    createdAt: existing?.createdAt ?? now,
    updatedAt: now,
  };
}

/** The once-only review schedule a learning answer suggests; nothing without a suggestion. */
export function reviewScheduleFromOutput(
  output: Pick<ImmediateLearningOutput, "knowledgePoint" | "reviewSuggestion">,
  workspaceId: string,
  studentId: string,
  sourceTaskId: string,
  now: string,
  createId: string,
): ScheduledTaskRecord | null {
  const suggestion = output.reviewSuggestion;
  if (!suggestion) return null;
  return {
    id: createId,
    workspaceId,
    studentId,
    origin: "model_review",
    sourceTaskId,
    openingQuestion: suggestion.openingQuestion,
    instruction: `重新检验“${output.knowledgePoint}”是否真正掌握`,
    schedule: {
      kind: "once",
      expression: `由澄栎根据本次学习建议，在 ${suggestion.reviewAfterDays} 天后回看`,
      timezone: "Asia/Shanghai",
    },
    status: "active",
    dueAt: systemTime(Date.parse(now) + suggestion.reviewAfterDays * dayMs),
    createdAt: now,
    updatedAt: now,
  };
}
