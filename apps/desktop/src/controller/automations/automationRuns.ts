// The two background runs of the automations: the judgement whether a due
// scheduled task is still worth doing, and the stage review with its
// independent review. Each records its ledger rows and a hidden task and
// tells the conversation only of a result; a failure stays in the ledger.
import type { SkillPlan, SourceEvidence } from "@quorvellin/contracts";
import { attachStudentContext, buildModelRequest } from "@quorvellin/harness";
import {
  applyExecutionDecision,
  createScheduledTaskExecutionPlan,
  createStageReviewPlan,
  parseSkillOutput,
} from "@quorvellin/skills";
import type { DueTaskCandidate, ScheduledTaskExecutionOutput, StageReviewOutput, StageReviewWindow } from "@quorvellin/skills";
import { buildReviewRequest, runIndependentReview } from "../../model/resultReview";
import { patchSlice } from "../../store/store";
import {
  backgroundCostCeiling,
  completeLedgerRow,
  createHiddenTask,
  failLedgerRow,
  finishHiddenTask,
  runBackgroundPlan,
  startLedgerRow,
} from "../runs/backgroundRun";
import type { BackgroundScope, LedgerRow } from "../runs/backgroundRun";
import type { ControllerContext } from "../context";
import { conversationMessage, isoNow } from "../requests/exchange";
import type { MessageFields } from "../requests/exchange";

type StudentScope = Pick<BackgroundScope, "workspaceId" | "studentId">;

/** An assistant message in the given student's conversation (which need not be the current one). */
export function appendAssistantMessage(
  context: ControllerContext,
  studentId: string,
  message: Omit<MessageFields, "role">,
): void {
  const conversation = context.store.getState().product.conversations.find((entry) => entry.studentId === studentId);
  if (conversation === undefined) return;
  context.dispatch({ type: "messageAppended", message: conversationMessage(context, conversation, { role: "assistant", ...message }) });
}

/** Display names of the evidence the output cites, in evidence order. */
export function citedNames(evidence: readonly SourceEvidence[], sourceIds: readonly string[]): string {
  const cited = new Set(sourceIds);
  return evidence
    .filter((entry) => cited.has(entry.id))
    .map((entry) => entry.displayName)
    .join("、");
}

/** The student's long-lived context added to a background plan. */
function withStudentContext(context: ControllerContext, plan: SkillPlan, scope: StudentScope, now: string): SkillPlan {
  const { product } = context.store.getState();
  return attachStudentContext(plan, {
    ...scope,
    messages: product.messages,
    memoryObservations: product.memoryObservations,
    stageReviews: product.stageReviews,
    scheduledTasks: product.scheduledTasks,
    now,
  });
}

/**
 * The scheduled-execution run of a started due task: the skill judges with
 * the candidate's evidence, the schedule moves on from its decision, and
 * `startedScheduleKey` is released however it ends.
 */
export async function runScheduledExecution(
  context: ControllerContext,
  candidate: DueTaskCandidate,
  key: string,
  now: number,
): Promise<void> {
  const { task, evidence, evidenceFragments } = candidate;
  const scope: BackgroundScope = { workspaceId: task.workspaceId, studentId: task.studentId, skillId: "scheduled-task-execution" };
  const nowText = new Date(now).toISOString();
  const runId = `run-scheduled-execution-${context.uuid()}`;
  const taskId = `task-scheduled-execution-${context.uuid()}`;
  let row: LedgerRow | undefined;
  try {
    createHiddenTask(context, scope, taskId, "已安排任务时效判断");
    const input = { currentTime: nowText, task, evidence, evidenceFragments };
    const plan = withStudentContext(context, createScheduledTaskExecutionPlan(runId, scope, input), scope, nowText);
    // A decision the occurrence's kind refuses fails the run before its row
    // closes, so the ledger never records it as a success.
    const output = (await runBackgroundPlan(
      context,
      plan,
      (started) => (row = started),
      (answer) => applyExecutionDecision(task, answer as ScheduledTaskExecutionOutput, nowText),
    )) as ScheduledTaskExecutionOutput;
    const stored = context.store.getState().product.scheduledTasks.find((entry) => entry.id === task.id) ?? task;
    // The decision concerns the occurrence that was run: a schedule the family
    // cancelled, paused, moved or made another kind meanwhile keeps their change.
    if (stored.status === "active" && stored.dueAt === task.dueAt && stored.schedule.kind === task.schedule.kind) {
      context.dispatch({ type: "scheduledTaskUpserted", scheduledTask: applyExecutionDecision(stored, output, nowText) });
    }
    if (output.decision === "execute") {
      const names = citedNames(evidence, output.sourceIds);
      const content = `${task.instruction}\n\n${output.summary}\n\n本次参考：${names}`;
      appendAssistantMessage(context, task.studentId, { kind: "source_notice", content, sourceIds: output.sourceIds, taskId });
    } else if (output.decision === "ask_update") {
      appendAssistantMessage(context, task.studentId, { kind: "message", content: output.followUpQuestion, sourceIds: [], taskId });
    }
    finishHiddenTask(context, taskId, "completed");
  } catch {
    if (row !== undefined) await failLedgerRow(context, row, "scheduled_execution_failed");
    finishHiddenTask(context, taskId, "failed");
  } finally {
    if (context.store.getState().automation.startedScheduleKey === key) {
      patchSlice(context.store, "automation", { startedScheduleKey: "" });
    }
  }
}

/** The independent review of the stage review's answer in a ledger row of its own; answers the reviewed text. */
async function reviewStageReview(context: ControllerContext, plan: SkillPlan, primaryOutput: string): Promise<string> {
  const primaryRequest = buildModelRequest(plan, context.services.activeModel, backgroundCostCeiling);
  const reviewRunId = `review-stage-${context.uuid()}`;
  const request = buildReviewRequest(primaryRequest, primaryOutput, reviewRunId);
  const row = await startLedgerRow(context, plan, reviewRunId);
  let outputText: string;
  try {
    const review = await runIndependentReview(request, primaryOutput, context.modelRegistry, new AbortController().signal, (text) =>
      parseSkillOutput(plan, text),
    );
    row.usage = review.usage ?? undefined;
    outputText = review.outputText;
  } catch (error) {
    await failLedgerRow(context, row, "independent_review_failed");
    throw error;
  }
  await completeLedgerRow(context, row, outputText);
  return outputText;
}

/**
 * The stage-review run: the skill reads the window's material, an
 * independent review checks it, and a "create" answer becomes a stage
 * review record with its message.
 */
export async function runStageReview(
  context: ControllerContext,
  student: StudentScope,
  window: StageReviewWindow,
  now: string,
): Promise<void> {
  const scope: BackgroundScope = { ...student, skillId: "stage-review" };
  const runId = `run-stage-review-${context.uuid()}`;
  const taskId = `task-stage-review-${context.uuid()}`;
  let primary: LedgerRow | undefined;
  try {
    createHiddenTask(context, scope, taskId, "阶段复盘检查");
    const { evidence, evidenceFragments, periodStart, periodEnd } = window;
    const input = { evidence, evidenceFragments, periodStart, periodEnd };
    const plan = withStudentContext(context, createStageReviewPlan(runId, student, input), student, now);
    await runBackgroundPlan(context, plan, (started) => (primary = started));
    const reviewed = await reviewStageReview(context, plan, primary!.text);
    const output = parseSkillOutput(plan, reviewed) as StageReviewOutput;
    if (output.decision === "create") {
      const { title, summary, sourceIds, signals } = output;
      context.dispatch({
        type: "stageReviewAdded",
        review: { id: `review-${runId}`, ...student, title, summary, sourceIds, signals, periodStart, periodEnd, createdAt: isoNow(context) },
      });
      const content = `${title}\n\n${summary}\n\n本次参考：${citedNames(evidence, sourceIds)}`;
      appendAssistantMessage(context, student.studentId, { kind: "source_notice", content, sourceIds, taskId });
    } else if (output.decision === "ask_update") {
      const content = output.followUpQuestion;
      appendAssistantMessage(context, student.studentId, { kind: "message", content, sourceIds: output.sourceIds, taskId });
    }
    finishHiddenTask(context, taskId, "completed");
  } catch {
    const row = primary as LedgerRow | undefined;
    if (row !== undefined && !row.closed) await failLedgerRow(context, row, "stage_review_failed");
    finishHiddenTask(context, taskId, "failed");
  }
}
