// The rules of the small actions around a shown result: rating it (and
// whether a helpful rating may grow a family skill), the Word export's
// outcome line, and archiving or restoring the finished tasks.
import type { SkillPlan, TaskRecord } from "@quorvellin/contracts";
import type { ProductStateAction } from "@quorvellin/domain";
import { allowsAutomaticStudentWrites, classifyTaskContext } from "@quorvellin/skills";
import { pageFailureTextOr } from "../../rules/results/pageFailureText";
import type { AnswerDocumentExportResult } from "../../infrastructure/nativeCommandTypes";
import { openTasksOf, studentTasksOf } from "../navigation/taskNavigation";

export type ResultFeedback = "idle" | "helpful" | "not_solved";

/** A result is rated once, and only while a completed plan and its task are shown. */
export function canRateResult(status: ResultFeedback, completedPlan: unknown, currentTask: unknown): boolean {
  return status === "idle" && completedPlan != null && currentTask != null;
}

export interface FamilySkillCandidate {
  plan: Pick<SkillPlan, "runId" | "safetyNotices">;
  task: Pick<TaskRecord, "id" | "title">;
  answerText: string;
  studentId: string;
  messages: readonly { role: string; taskId?: string; studentId: string; content: string }[];
  doneRunIds: ReadonlySet<string>;
}

/**
 * The user's problem when a helpful result may grow a family skill: once per
 * run, never past a high-impact safety notice, only for a student's education.
 */
export function familySkillProblem(candidate: FamilySkillCandidate): string | null {
  const { plan, task, answerText, studentId, messages, doneRunIds } = candidate;
  if (answerText.trim() === "" || doneRunIds.has(plan.runId) || !allowsAutomaticStudentWrites(plan.safetyNotices)) {
    return null;
  }
  const first = messages.find((message) => message.taskId === task.id && message.studentId === studentId && message.role === "user");
  const problem = first?.content ?? task.title;
  return classifyTaskContext(problem).kind === "student-education" ? problem : null;
}

export type DocxExportStatus = "idle" | "exporting" | "saved" | "failed";

export interface DocxExportOutcome {
  status: DocxExportStatus;
  message: string;
}

/** The outcome line of a Word export; a cancelled save dialog is no failure. */
export function docxExportOutcome(result: AnswerDocumentExportResult): DocxExportOutcome {
  if (!result.saved) return { status: "idle", message: "" };
  const place = typeof result.path === "string" && result.path !== "" ? result.path : "您选择的位置";
  return { status: "saved", message: `Word 文档已导出：${place}` };
}

/** A failed Word export: the back end's refusal is not shown as it came. */
export function docxExportFailure(reason: unknown): DocxExportOutcome {
  return { status: "failed", message: pageFailureTextOr(reason, "Word 文档导出失败") };
}

/** The technical summary's outcome as shown; "idle" shows nothing. */
export const technicalSummaryTexts = { saved: "测试摘要已保存", failed: "测试摘要导出失败" } as const;

const finishedStatuses = new Set(["completed", "failed", "cancelled"]);

export interface TaskListChange {
  action: ProductStateAction;
  taskFilter: "archived" | "all";
  /** The current task was archived: the selection clears and a new task begins. */
  leavesCurrentTask: boolean;
}

/** Archiving every finished, visible task of the student; none when there is nothing to archive. */
export function archiveFinishedTasks(
  tasks: readonly TaskRecord[],
  studentId: string,
  currentTaskId: string | undefined,
  occurredAt: string,
): TaskListChange | null {
  const taskIds = openTasksOf(studentTasksOf(tasks, studentId))
    .filter((task) => finishedStatuses.has(task.status))
    .map((task) => task.id);
  if (taskIds.length === 0) return null;
  return {
    action: { type: "tasksArchived", studentId, taskIds, occurredAt },
    taskFilter: "archived",
    leavesCurrentTask: currentTaskId !== undefined && taskIds.includes(currentTaskId),
  };
}

/** Restoring every archived task of the student; none when there is none. */
export function restoreArchivedTasks(tasks: readonly TaskRecord[], studentId: string, occurredAt: string): TaskListChange | null {
  const taskIds = studentTasksOf(tasks, studentId)
    .filter((task) => task.archivedAt !== undefined)
    .map((task) => task.id);
  if (taskIds.length === 0) return null;
  return { action: { type: "tasksRestored", studentId, taskIds, occurredAt }, taskFilter: "all", leavesCurrentTask: false };
}
