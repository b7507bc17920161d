// Executing a prepared run: the start rule, the consultation, the ledger row,
// the agent loop and its events, and the failure paths. Submitting, resuming,
// retrying and approving only prepare a run; the start rule starts it once
// per start key and process, whatever its outcome.
import type { ModelStreamEvent, SkillPlan } from "@quorvellin/contracts";
import { decideRetry, runAgentLoop } from "@quorvellin/harness";
import type { ModelStreamRouter, SteeringMessage } from "@quorvellin/harness";
import { actionPacksForTools } from "../../rules/runs/agentActionPacks";
import { defaultFailureFallback } from "../../model/modelFailurePresentation";
import { advanceRunActivity, withActivityDetail } from "../../rules/runs/runActivity";
import type { PreparedRun, SubmissionUnderWay } from "../../store/controllerState";
import { patchSlice, setSlice } from "../../store/store";
import { toolProgressLabel } from "../../rules/runs/toolProgress";
import { recordAuditEvent, recordDenial } from "./audit";
import type { ControllerContext } from "../context";
import { isoNow } from "../requests/exchange";
import { consultSpecialists } from "../requests/consultation";
import { runCostCeilingCny } from "../requests/planPreparation";
import { addExecutionUsage, createExecution, finishRun, startLedgerRun } from "./runLedger";
import type { RunExecution } from "./runLedger";
import { createRunToolExecutor } from "./runTools";
import { patchActivities, setTaskStatus, setUpgradePlan, showFailedRun } from "./shownRun";
import { completeResult, verifyAnswer } from "./verification";
import { buildResumePayload } from "../../rules/runs/modelRunRecovery";

export const waitingForApprovalDetail = "下一步需要您的单次确认；确认前不会执行，也不会扩大权限。";
export const steeringAppliedDetail = (count: number) => `已接收 ${count} 条调整，正在按最新要求继续当前任务。`;

/** The start key of a prepared run that is ready and not held by a goal confirmation; null otherwise. */
export function startKeyOf(prepared: PreparedRun, goalConfirmationTaskId: string | null): string | null {
  if (prepared.disclosure === null || prepared.plan === null || prepared.taskId === null) return null;
  if (goalConfirmationTaskId !== null) return null;
  return `${prepared.plan.runId}:${prepared.attempt}`;
}

/**
 * The start rule: takes the start key when the prepared run is ready and its
 * key was never executed in this process, and executes the run. Taking the
 * key is synchronous, so a second evaluation in the same turn starts nothing.
 */
export function applyStartRule(context: ControllerContext): Promise<void> | undefined {
  const { request } = context.store.getState();
  const key = startKeyOf(request.preparedRun, request.goalConfirmationTaskId);
  if (key === null || context.session.runsExecuted.has(key)) return undefined;
  context.session.runsExecuted.add(key);
  return executeRun(context);
}

export function setModelActivity(context: ControllerContext, detail: string): void {
  patchActivities(context, (activities) => withActivityDetail(advanceRunActivity(activities, "model", isoNow(context)), "model", detail));
}

/**
 * The composer gives up the request a run starts with, and nothing else: its
 * text when still unchanged, and the attachments that went with it. What the
 * family typed or attached since stays, to be sent on its own.
 */
function takeSentRequest(context: ControllerContext, sent: SubmissionUnderWay | null): void {
  if (sent === null) return;
  const { composerText, attachedTextEvidence, attachedImageEvidence } = context.store.getState().composer;
  const sentIds = new Set([...sent.evidence.textEvidence, ...sent.evidence.imageEvidence].map((item) => item.evidence.id));
  patchSlice(context.store, "composer", {
    composerText: composerText.trim() === sent.text ? "" : composerText,
    attachedTextEvidence: attachedTextEvidence.filter((item) => !sentIds.has(item.evidence.id)),
    attachedImageEvidence: attachedImageEvidence.filter((item) => !sentIds.has(item.evidence.id)),
  });
}

/** Step 1: the prepared run is taken and the page shows a fresh run. */
function beginRun(context: ControllerContext): void {
  const { store } = context;
  const { preparedRun } = store.getState().request;
  patchSlice(store, "request", {
    preparedRun: { ...preparedRun, disclosure: null, sentRequest: null },
    answerText: "",
    runNotice: "",
    consultationStatus: "idle",
    consultations: [],
    consultingExpertNames: [],
  });
  takeSentRequest(context, preparedRun.sentRequest);
  patchSlice(store, "result", { resultReady: false, completedPlan: null, resultSaveStatus: "idle", resultFeedbackStatus: "idle" });
  setSlice(store, "runStatus", "running");
  patchActivities(context, (activities) => advanceRunActivity(activities, "model", isoNow(context)));
}

/** Steps 3 and 4: action packs, the task running, the main row opened. True when the run was recoverable. */
async function openRun(context: ControllerContext, execution: RunExecution): Promise<boolean> {
  const { plan, taskId } = execution;
  const packs = actionPacksForTools(plan.allowedTools);
  if (packs.length > 0) {
    recordAuditEvent(context, plan.runId, "action_packs_bound", "recorded", undefined, packs.map((pack) => pack.id));
  }
  setTaskStatus(context, taskId, "running");
  await startLedgerRun(context, plan, {
    runId: plan.runId,
    attempt: execution.attempt,
    resumePayloadJson: buildResumePayload(taskId, plan),
  });
  execution.started = true;
  const { recoverableRuns } = context.store.getState().recovery;
  const recoverable = recoverableRuns.some((run) => run.runId === plan.runId);
  if (recoverable) {
    patchSlice(context.store, "recovery", { recoverableRuns: recoverableRuns.filter((run) => run.runId !== plan.runId) });
  }
  return recoverable;
}

/** Step 5: the body of the artifact a recoverable run saved before it was interrupted. */
function savedResultBody(context: ControllerContext, execution: RunExecution): string {
  const id = `artifact-${execution.plan.runId}`;
  const artifact = context.store.getState().product.artifacts.find(
    (candidate) => candidate.id === id && candidate.taskId === execution.taskId,
  );
  return artifact?.content?.body ?? "";
}

function drainSteering(context: ControllerContext): SteeringMessage[] {
  const { session, store } = context;
  const taken = session.steeringBuffer;
  if (taken.length === 0) return [];
  session.steeringBuffer = [];
  const ids = new Set(taken.map((message) => message.id));
  const { pendingSteering } = store.getState().composer;
  patchSlice(store, "composer", { pendingSteering: pendingSteering.filter((message) => !ids.has(message.id)) });
  return taken;
}

function planChanged(context: ControllerContext, execution: RunExecution, next: SkillPlan): void {
  execution.plan = next;
  const { store } = context;
  const { preparedRun, workContext } = store.getState().request;
  patchSlice(store, "request", { preparedRun: { ...preparedRun, plan: next } });
  if (workContext?.runId !== next.runId) return;
  const selections = next.capabilityRoute?.selections;
  patchSlice(store, "request", {
    workContext: {
      ...workContext,
      evidenceLabels: next.sourceEvidence.map((source) => source.displayName),
      ...(selections === undefined ? {} : { capabilityLabels: selections.map((selection) => selection.displayName) }),
    },
  });
}

/** Steps 6 and 7: the agent loop and its events. */
async function driveLoop(context: ControllerContext, execution: RunExecution): Promise<void> {
  const { store } = context;
  const events = runAgentLoop(
    execution.plan,
    context.services.activeModel,
    runCostCeilingCny,
    context.modelRegistry as ModelStreamRouter,
    execution.signal,
    (denial) => recordDenial(context, denial),
    createRunToolExecutor(context, execution),
    (next) => planChanged(context, execution, next),
    {
      drainSteering: () => drainSteering(context),
      onSteeringApplied: (messages) => setModelActivity(context, steeringAppliedDetail(messages.length)),
    },
  );
  // The shown answer follows the stream once per turn of the event loop, and
  // always before any other event is handled.
  let shown = execution.text;
  let showScheduled = false;
  const showText = () => {
    showScheduled = false;
    if (shown === execution.text) return;
    shown = execution.text;
    patchSlice(store, "request", { answerText: shown });
  };
  for await (const event of events) {
    if (event.type !== "text_delta") showText();
    switch (event.type) {
      case "text_delta":
        execution.emittedText = true;
        execution.text += event.text;
        if (!showScheduled) {
          showScheduled = true;
          setTimeout(showText, 0);
        }
        break;
      case "usage":
        addExecutionUsage(execution, event);
        break;
      case "tool_request":
        execution.requestedTool = true;
        setModelActivity(context, toolProgressLabel(event.toolName));
        break;
      case "failed":
        await loopFailed(context, execution, event);
        return;
      case "completed":
        await verifyAnswer(context, execution);
        return;
    }
  }
}

type FailedEvent = Extract<ModelStreamEvent, { type: "failed" }>;

async function loopFailed(context: ControllerContext, execution: RunExecution, event: FailedEvent): Promise<void> {
  const { store } = context;
  if (event.code === "approval_required" && execution.approvalRequest !== null) {
    patchSlice(store, "request", { runNotice: "" });
    setSlice(store, "runStatus", "waiting");
    patchActivities(context, (activities) =>
      activities.map((activity) => (activity.status === "active" ? { ...activity, detail: waitingForApprovalDetail } : activity)),
    );
    setTaskStatus(context, execution.taskId, "awaiting_confirmation");
    setUpgradePlan(context, null);
    return;
  }
  const cancelled = event.code === "cancelled";
  const outcome = cancelled ? "cancelled" : "failed";
  await finishRun(context, execution, outcome, event.code, execution.text === "" ? undefined : execution.text);
  const retry = decideRetry(event.code, execution.attempt, execution.emittedText, execution.requestedTool);
  showFailedRun(context, execution, {
    failure: event.message,
    fallback: defaultFailureFallback,
    failureCode: event.code,
    offered: retry.allowed,
    outcome,
  });
  setTaskStatus(context, execution.taskId, outcome);
}

/** Step 8: whatever escaped the steps above; a retry only where its text asks for one and it may help. */
export async function generalFailure(context: ControllerContext, execution: RunExecution, error: unknown): Promise<void> {
  const failureCode = "runtime_exception";
  if (execution.started && !execution.finished) {
    try {
      await finishRun(context, execution, "failed", failureCode, execution.text === "" ? undefined : execution.text);
    } catch {
      // The row is marked interrupted at the next start.
    }
  }
  showFailedRun(context, execution, { failure: error, fallback: defaultFailureFallback, failureCode, offered: false, outcome: "failed" });
  setTaskStatus(context, execution.taskId, "failed");
}

/** Carries the prepared run to its end: completed, failed, cancelled or waiting for an approval. */
export async function executeRun(context: ControllerContext): Promise<void> {
  const { store, session } = context;
  const prepared = store.getState().request.preparedRun;
  const { plan, taskId } = prepared;
  if (plan === null || taskId === null || prepared.disclosure === null) return;
  const abort = new AbortController();
  session.runAbortController = abort;
  const execution = createExecution(plan, taskId, prepared.attempt, abort.signal);
  beginRun(context);
  try {
    await consultSpecialists(context, execution);
    const recoverable = await openRun(context, execution);
    const saved = recoverable ? savedResultBody(context, execution) : "";
    if (saved !== "") {
      execution.text = saved;
      patchSlice(store, "request", { answerText: saved });
      await completeResult(context, execution, saved, true);
    } else {
      await driveLoop(context, execution);
    }
  } catch (error) {
    await generalFailure(context, execution, error);
  } finally {
    if (session.runAbortController === abort) session.runAbortController = null;
    const { preparedRun: current, consultationStatus } = store.getState().request;
    patchSlice(store, "request", { preparedRun: { ...current, plan: null, expertRoute: null } });
    // A consultation still under way ended with the run: no expert is at work any more.
    if (consultationStatus === "consulting") patchSlice(store, "request", { consultationStatus: "idle" });
  }
}
