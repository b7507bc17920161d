// The automations of the current student while the program is open: a
// scheduled task whose time has come is offered once in the conversation and
// answered (start now, later, done, skip), and a stage review runs at most
// once per student when enough new material has gathered. Both model runs
// go to the background (automationRuns.ts).
import type { ScheduledTaskRecord } from "@quorvellin/contracts";
import { classifyScheduledReply, dueScheduledTask, stageReviewWindow } from "@quorvellin/skills";
import { applyReminderAction } from "../../rules/reminders/reminderScheduler";
import { patchSlice } from "../../store/store";
import type { AutomationSlice } from "../../store/controllerState";
import { appendAssistantMessage, runScheduledExecution, runStageReview } from "./automationRuns";
import type { ControllerContext } from "../context";
import { currentConversationOf } from "../requests/currentScope";
import { appendExchange, isoNow } from "../requests/exchange";

export type DueTaskAnswer = "start" | "snooze" | "complete" | "ignore";

export const startReplyText = "好，我现在开始处理这项安排，并会结合最近资料判断是否需要调整。";
export const snoozeReplyText = "已推迟 30 分钟，到了时间我会再提醒您。";
export const completeReplyText = "这项安排已标记完成，不会再针对本次时间提醒。";
export const onceSkippedReplyText = "已忽略本次提醒；这项一次性安排已暂停，后续可以在计划中恢复。";
export const typedDeferReplyText = "明白，我会在 30 分钟后再提醒您。您也可以随时在“计划与提醒”里修改安排。";
export const recurringSkippedReplyText = (expression: string) => `已忽略本次提醒，下次仍按“${expression}”继续。`;
export const offerText = (instruction: string) =>
  `之前安排的“${instruction}”现在到时间了。要现在开始吗？你也可以告诉我先放一放，或者补充最近的情况。`;

export const scheduleKey = (task: Pick<ScheduledTaskRecord, "workspaceId" | "studentId" | "id" | "dueAt">): string =>
  `${task.workspaceId}:${task.studentId}:${task.id}:${task.dueAt ?? ""}`;

const setAutomation = (context: ControllerContext, patch: Partial<AutomationSlice>) =>
  patchSlice(context.store, "automation", patch);

/** The automations look only inside the shell, once the state is loaded and the current student has a conversation. */
function automationsReady(context: ControllerContext): boolean {
  const state = context.store.getState();
  return context.backEnd.shell && state.persistence.loaded && currentConversationOf(state.product) !== undefined;
}

const consentGiven = (context: ControllerContext) => context.store.getState().preferences.cloudConsentAccepted;

/**
 * The due-task check: the current student's earliest due task is offered
 * once per key; the key the user chose to start runs once in the background.
 */
export function checkDueScheduledTask(context: ControllerContext): void {
  if (!automationsReady(context)) return;
  const { product, automation } = context.store.getState();
  const now = context.now();
  const candidate = dueScheduledTask(product, product.workspace.currentStudentId, new Date(now).toISOString());
  if (candidate === null) return;
  const key = scheduleKey(candidate.task);
  const { session } = context;
  if (automation.startedScheduleKey !== key) {
    if (session.schedulePromptsShown.has(key)) return;
    session.schedulePromptsShown.add(key);
    setAutomation(context, { offeredScheduledTask: { key, candidate } });
    appendAssistantMessage(context, candidate.task.studentId, {
      kind: "message",
      content: candidate.task.openingQuestion ?? offerText(candidate.task.instruction),
      sourceIds: [candidate.task.id],
    });
    return;
  }
  // Without the consent nothing is sent; the next tick looks again.
  if (!consentGiven(context)) return;
  const runKey = `run:${key}`;
  if (session.scheduledRunsStarted.has(runKey)) return;
  session.scheduledRunsStarted.add(runKey);
  void runScheduledExecution(context, candidate, key, now);
}

/**
 * The open offer when it belongs to the current student; offers for another
 * student are left alone. An offer whose schedule was since cancelled, paused
 * or moved is closed: answering it would undo the family's change.
 */
function currentOffer(context: ControllerContext): AutomationSlice["offeredScheduledTask"] {
  const { automation, product } = context.store.getState();
  const offer = automation.offeredScheduledTask;
  if (offer === null) return null;
  const { task } = offer.candidate;
  const current = task.workspaceId === product.workspace.id && task.studentId === product.workspace.currentStudentId;
  if (!current) return null;
  const stored = product.scheduledTasks.find((entry) => entry.id === task.id);
  if (stored !== undefined && (stored.status !== "active" || stored.dueAt !== task.dueAt)) {
    setAutomation(context, { offeredScheduledTask: null });
    return null;
  }
  return offer;
}

/** The schedule as stored now (the offer's copy when it has gone), with the answer's change applied. */
function changeSchedule(context: ControllerContext, offered: ScheduledTaskRecord, action: string): ScheduledTaskRecord {
  const stored = context.store.getState().product.scheduledTasks.find((task) => task.id === offered.id) ?? offered;
  const changed = applyReminderAction(stored, action, context.now());
  context.dispatch({ type: "scheduledTaskUpserted", scheduledTask: changed });
  return changed;
}

/** Answers the current student's offer; the user text and the reply go in as one exchange. */
function answerOffer(context: ControllerContext, answer: DueTaskAnswer, typedText?: string): void {
  const offer = currentOffer(context);
  if (offer === null) return;
  const { task } = offer.candidate;
  setAutomation(context, { offeredScheduledTask: null });
  if (answer === "start") {
    appendExchange(context, typedText ?? "现在开始", startReplyText);
    setAutomation(context, { startedScheduleKey: offer.key });
    checkDueScheduledTask(context);
    return;
  }
  changeSchedule(context, task, answer === "ignore" ? "ignore" : answer);
  if (answer === "snooze") {
    appendExchange(context, typedText ?? "30 分钟后提醒", typedText === undefined ? snoozeReplyText : typedDeferReplyText);
  } else if (answer === "complete") {
    appendExchange(context, "已经完成", completeReplyText);
  } else {
    const reply = task.schedule.kind === "recurring" ? recurringSkippedReplyText(task.schedule.expression) : onceSkippedReplyText;
    appendExchange(context, "忽略本次", reply);
  }
}

/** The offer's "现在开始". */
export function startDueScheduledTask(context: ControllerContext): void {
  answerOffer(context, "start");
}

/** The offer's "30 分钟后", "已完成" and "忽略本次". */
export function answerDueScheduledTask(context: ControllerContext, answer: Exclude<DueTaskAnswer, "start">): void {
  answerOffer(context, answer);
}

/**
 * A typed text while the current student's task is offered: a confirmation
 * starts it, a deferral postpones it; anything else closes the offer and is
 * handled as a new request (answers false).
 */
export function answerScheduledTaskOffer(context: ControllerContext, text: string): Promise<boolean> {
  if (currentOffer(context) === null) return Promise.resolve(false);
  const reply = classifyScheduledReply(text);
  if (reply === "unrelated") {
    setAutomation(context, { offeredScheduledTask: null });
    return Promise.resolve(false);
  }
  answerOffer(context, reply === "confirm" ? "start" : "snooze", text.trim());
  return Promise.resolve(true);
}

/**
 * The stage-review check, at most once per student while the program runs;
 * a due scheduled task takes precedence over it for that whole time.
 */
export function checkStageReview(context: ControllerContext): void {
  if (!automationsReady(context) || !consentGiven(context)) return;
  const { product } = context.store.getState();
  const { id: workspaceId, currentStudentId: studentId } = product.workspace;
  const checked = `${workspaceId}:${studentId}`;
  if (context.session.stageReviewChecked.has(checked)) return;
  context.session.stageReviewChecked.add(checked);
  const now = isoNow(context);
  if (dueScheduledTask(product, studentId, now) !== null) return;
  const window = stageReviewWindow(product, studentId, now);
  if (window === null) return;
  void runStageReview(context, { workspaceId, studentId }, window, now);
}
