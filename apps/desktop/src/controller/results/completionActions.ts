// The product-state actions that complete a run, built from the state at the
// moment of completion and applied in this order: schedules, the task's
// outcome and status, the assistant message (once per run), then memory
// observations. Pure: the caller persists and applies the result.
import type { ConversationMessageRecord, MemoryObservationRecord, ScheduledTaskRecord, SkillPlan } from "@quorvellin/contracts";
import { cutUtf16, productStateReducer } from "@quorvellin/domain";
import type { ProductState, ProductStateAction } from "@quorvellin/domain";
import {
  allowsAutomaticStudentWrites,
  classifyTaskContext,
  reviewScheduleFromOutput,
  scheduledTaskFromOutput,
  skillMemoryCandidates,
  systemTime,
  taskContextDecision,
} from "@quorvellin/skills";
import type { ImmediateLearningOutput, ScheduledTaskOutput } from "@quorvellin/skills";
import type { AnswerPresentation } from "../../rules/results/artifactPresentation";
import { answerDocumentText, buildAnswerDocument } from "../../rules/results/answerDocument";

export interface CompletionInput {
  plan: SkillPlan;
  taskId: string;
  /** The answer as the skill's contract read it. */
  output: unknown;
  presentation: AnswerPresentation;
  /** The product state at the moment of completion, with everything recorded during the run. */
  base: ProductState;
  /** RFC 3339 UTC. */
  completedAt: string;
  /** A memory tool changed an observation during the run. */
  memoryChanged: boolean;
}

export interface Completion {
  actions: ProductStateAction[];
  /** The answer document's plain text: the conversation's message and what a voice reply reads. */
  content: string;
}

const outcomeLimit = 500;
const memoryLifetimeDays = 30;

/** Heading and first paragraph, cut to what a task's outcome holds. */
export function outcomeSummaryOf(presentation: AnswerPresentation): string {
  const summary = [presentation.heading, presentation.paragraphs[0] ?? ""].filter((part) => part !== "").join(" · ");
  return summary === "" ? "本次结果已经准备好。" : cutUtf16(summary, outcomeLimit);
}

/** How two memory statements are recognised as the same. */
export const memoryKey = (statement: string) => statement.trim().toLocaleLowerCase("zh-CN");

function calendarDaysLater(instant: string, days: number): string {
  const date = new Date(instant);
  date.setDate(date.getDate() + days);
  return systemTime(date.getTime());
}

function scheduleActions({ plan, taskId, output, base, completedAt }: CompletionInput): ProductStateAction[] {
  const { workspaceId, studentId } = plan.scope;
  let record: ScheduledTaskRecord | null = null;
  if (plan.skillId === "scheduled-task" && (output as ScheduledTaskOutput).action !== "clarify") {
    const createId = `scheduled-${plan.runId}`;
    record = scheduledTaskFromOutput(output as ScheduledTaskOutput, base.scheduledTasks, workspaceId, studentId, completedAt, createId);
  } else if (
    plan.skillId === "immediate-learning" &&
    !base.scheduledTasks.some((task) => task.origin === "model_review" && task.sourceTaskId === taskId)
  ) {
    const createId = `review-${plan.runId}`;
    record = reviewScheduleFromOutput(output as ImmediateLearningOutput, workspaceId, studentId, taskId, completedAt, createId);
  }
  return record === null ? [] : [{ type: "scheduledTaskUpserted", scheduledTask: record }];
}

function taskStatusOf({ plan, output, memoryChanged }: CompletionInput) {
  if (plan.skillId === "scheduled-task") {
    return (output as ScheduledTaskOutput).action === "clarify" ? "waiting_for_input" : "completed";
  }
  return memoryChanged ? "completed" : "awaiting_confirmation";
}

function messageActions({ plan, taskId, base, completedAt }: CompletionInput, content: string): ProductStateAction[] {
  const conversation = base.conversations.find((entry) => entry.studentId === plan.scope.studentId);
  const id = `message-${plan.runId}-assistant`;
  if (conversation === undefined || base.messages.some((message) => message.id === id)) return [];
  const message: ConversationMessageRecord = {
    id,
    conversationId: conversation.id,
    workspaceId: plan.scope.workspaceId,
    studentId: plan.scope.studentId,
    role: "assistant",
    kind: "message",
    content,
    sourceIds: plan.sourceEvidence.map((entry) => entry.id),
    taskId,
    createdAt: completedAt,
  };
  return [{ type: "messageAppended", message }];
}

function memoryActions({ plan, output, base, completedAt, memoryChanged }: CompletionInput): ProductStateAction[] {
  if (memoryChanged || !allowsAutomaticStudentWrites(plan.safetyNotices)) return [];
  const decision =
    plan.taskContextKind === undefined
      ? classifyTaskContext(plan.userContent)
      : taskContextDecision({ contextKind: plan.taskContextKind, source: "model" });
  const { workspaceId, studentId } = plan.scope;
  return skillMemoryCandidates(plan.skillId, output, decision).flatMap((candidate, index): ProductStateAction[] => {
    const key = memoryKey(candidate.statement);
    const match = base.memoryObservations.find(
      (observation) => observation.studentId === studentId && memoryKey(observation.statement) === key,
    );
    if (match?.status === "excluded") return [];
    const observation: MemoryObservationRecord = {
      id: match?.id ?? `memory-${plan.runId}-${index + 1}`,
      workspaceId,
      studentId,
      statement: candidate.statement,
      sourceIds: [...new Set([...(match?.sourceIds ?? []), ...candidate.sourceIds])],
      status: "active",
      verificationStatus: match?.verificationStatus ?? "pending",
      observedAt: completedAt,
      expiresAt: calendarDaysLater(completedAt, memoryLifetimeDays),
      createdAt: match?.createdAt ?? completedAt,
      updatedAt: completedAt,
    };
    return [{ type: "memoryObservationUpserted", observation }];
  });
}

/** The actions that complete a run, in the order they are applied. */
export function completionActions(input: CompletionInput): Completion {
  const { taskId, presentation, completedAt } = input;
  const content = answerDocumentText(buildAnswerDocument(presentation));
  const actions: ProductStateAction[] = [
    ...scheduleActions(input),
    {
      type: "taskExperienceChanged",
      taskId,
      outcomeSummary: outcomeSummaryOf(presentation),
      completedAt,
      occurredAt: completedAt,
    },
    { type: "taskStatusChanged", taskId, status: taskStatusOf(input), occurredAt: completedAt },
    ...messageActions(input, content),
    ...memoryActions(input),
  ];
  return { actions, content };
}

/** The completed state: the actions applied to the base state in order. */
export function applyCompletion(base: ProductState, actions: readonly ProductStateAction[]): ProductState {
  return actions.reduce(productStateReducer, base);
}
