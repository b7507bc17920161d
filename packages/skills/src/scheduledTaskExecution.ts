// Scheduled tasks falling due while the program is open: the one due task
// with its evidence, the reading of the family's reply, and the task's
// schedule moved on from the execution decision.
import { isMemoryObservationValid } from "@quorvellin/contracts";
import type { ScheduledTaskRecord, SourceEvidence } from "@quorvellin/contracts";
import { evidenceSet, messageEvidenceText, systemTime } from "./productStateView";
import type { AutomationStateView, EvidenceItem } from "./productStateView";
import { normalizedTime } from "./scheduledTaskLifecycle";
import type { ScheduledTaskExecutionOutput } from "./skillContracts";

export interface DueTaskCandidate {
  task: ScheduledTaskRecord;
  evidence: SourceEvidence[];
  evidenceFragments: { sourceId: string; content: string }[];
}

export type ScheduledReplyKind = "confirm" | "defer" | "unrelated";

const dayMs = 86400000;
// The execution skill admits no longer fragment.
const fragmentLimit = 524288;

function isDue(task: ScheduledTaskRecord, studentId: string, now: number): boolean {
  if (task.studentId !== studentId || task.status !== "active" || task.dueAt === undefined) return false;
  if (!(Date.parse(task.dueAt) <= now)) return false;
  return task.lastEvaluatedAt === undefined || task.lastEvaluatedAt < task.dueAt;
}

function byText(left: string, right: string): number {
  return left < right ? -1 : left > right ? 1 : 0;
}

/** The student's earliest due task with its evidence, or nothing. */
export function dueScheduledTask(state: AutomationStateView, studentId: string, now: string): DueTaskCandidate | null {
  const instant = Date.parse(now);
  const task = state.scheduledTasks
    .filter((candidate) => isDue(candidate, studentId, instant))
    .sort((left, right) => byText(left.dueAt!, right.dueAt!))[0];
  if (!task) return null;
  const items: EvidenceItem[] = [
    {
      id: task.id,
      displayName: "原始安排",
      kind: "note",
      content: [`事项：${task.instruction}`, `时间：${task.schedule.expression}`, `原到期时间：${task.dueAt}`].join("\n"),
    },
  ];
  if (task.sourceTaskId !== undefined) {
    const artifacts = state.artifacts.filter(
      (artifact) => artifact.studentId === studentId && artifact.taskId === task.sourceTaskId && artifact.content,
    );
    for (const artifact of artifacts.slice(-2)) {
      items.push({ id: artifact.id, displayName: artifact.title, kind: "document", content: artifact.content!.body });
    }
  }
  const messages = state.messages.filter((message) => message.studentId === studentId && message.kind === "message");
  for (const message of messages.slice(-8)) {
    items.push({
      id: message.id,
      displayName: message.role === "user" ? "家庭近况反馈" : "澄栎历史回答",
      kind: "note",
      content: messageEvidenceText(message),
    });
  }
  const observations = state.memoryObservations.filter((observation) =>
    isMemoryObservationValid(observation, studentId, instant),
  );
  for (const observation of observations.slice(-4)) {
    items.push({ id: observation.id, displayName: "近期观察", kind: "note", content: observation.statement });
  }
  return { task, ...evidenceSet(items.slice(0, 12), fragmentLimit) };
}

const confirmReply = /^(?:现在开始|开始吧|开始|执行|可以|好|好的|确认)(?:[，。！! ]*)$/u;
const deferReply = /^(?:稍后|晚点|先放一放|暂时不用|不开始|取消)(?:[，。！! ]*)$/u;

/** The family's reply to a due task's question: start it, put it off, or something else. */
export function classifyScheduledReply(text: string): ScheduledReplyKind {
  const reply = text.trim();
  if (confirmReply.test(reply)) return "confirm";
  if (deferReply.test(reply)) return "defer";
  return "unrelated";
}

/** The task after an execution decision; a next time that breaks the task's kind fails. */
export function applyExecutionDecision(
  task: ScheduledTaskRecord,
  decision: ScheduledTaskExecutionOutput,
  now: string,
): ScheduledTaskRecord {
  const once = task.schedule.kind === "once";
  if (decision.decision === "execute") {
    if (!once && (decision.nextDueAt === null || !(Date.parse(decision.nextDueAt) > Date.parse(now)))) {
      throw new Error("循环安排执行后必须给出晚于当前时间的下一次时间");
    }
    if (once && decision.nextDueAt !== null) throw new Error("一次性安排执行后不能继续设置下一次时间");
    const { dueAt: _dropped, ...rest } = task;
    return {
      ...rest,
      status: once ? "completed" : "active",
      ...(decision.nextDueAt === null ? {} : { dueAt: normalizedTime(decision.nextDueAt) }),
      lastEvaluatedAt: now,
      lastRunAt: now,
      updatedAt: now,
    };
  }
  if (decision.decision === "ask_update") {
    return { ...task, dueAt: systemTime(Date.parse(now) + dayMs), lastEvaluatedAt: now, updatedAt: now };
  }
  return { ...task, status: once ? "completed" : "paused", lastEvaluatedAt: now, updatedAt: now };
}
