// The model-run ledger as one execution sees it: the values it carries from
// start to end, opening and closing rows, and closing the main run with the
// whole request's usage. Background runs open and close their rows here too.
import type { SkillPlan } from "@quorvellin/contracts";
import type { AgentApprovalRequest } from "../../rules/runs/agentApprovals";
import type { ModelRunFinishRequest } from "../../infrastructure/nativeCommandTypes";
import type { UsageEvent } from "../../model/modelAttempt";
import { buildResumePayload } from "../../rules/runs/modelRunRecovery";
import type { ControllerContext } from "../context";
import { isoNow } from "../requests/exchange";
import { addUsage, usageMembers } from "./usage";

/** The values one execution of a prepared run carries. */
export interface RunExecution {
  plan: SkillPlan;
  taskId: string;
  attempt: number;
  signal: AbortSignal;
  /** The answer accumulated from text deltas. */
  text: string;
  emittedText: boolean;
  requestedTool: boolean;
  /** The main run was recorded. */
  started: boolean;
  /** The closing `finish_model_run` was sent and returned. */
  finished: boolean;
  resultPersisted: boolean;
  memoryChanged: boolean;
  approvalRequest: AgentApprovalRequest | null;
  /** The whole request's usage so far. */
  usage: UsageEvent | undefined;
}

export function createExecution(plan: SkillPlan, taskId: string, attempt: number, signal: AbortSignal): RunExecution {
  return {
    plan,
    taskId,
    attempt,
    signal,
    text: "",
    emittedText: false,
    requestedTool: false,
    started: false,
    finished: false,
    resultPersisted: false,
    memoryChanged: false,
    approvalRequest: null,
    usage: undefined,
  };
}

export function addExecutionUsage(execution: RunExecution, part: UsageEvent | null | undefined): void {
  execution.usage = addUsage(execution.usage, part);
}

export interface LedgerStart {
  runId: string;
  attempt: number;
  resumePayloadJson?: string;
}

/** Opens a ledger row under the plan's scope and skill with the active model; nothing outside the shell. */
/** Whose row it is: a plan, or a background request made without one. */
export interface LedgerOwner {
  scope: { workspaceId: string; studentId: string };
  skillId: string;
}

export async function startLedgerRun(context: ControllerContext, plan: LedgerOwner, start: LedgerStart): Promise<void> {
  if (!context.backEnd.shell) return;
  const { providerId, modelId } = context.services.activeModel;
  await context.backEnd.commands.startModelRun({
    runId: start.runId,
    workspaceId: plan.scope.workspaceId,
    studentId: plan.scope.studentId,
    skillId: plan.skillId,
    providerId,
    modelId,
    attempt: start.attempt,
    startedAt: isoNow(context),
    ...(start.resumePayloadJson === undefined ? {} : { resumePayloadJson: start.resumePayloadJson }),
  });
}

export interface LedgerFinish {
  runId: string;
  status: ModelRunFinishRequest["status"];
  errorCode?: string | undefined;
  outputText?: string | undefined;
  usage?: UsageEvent | null | undefined;
  resumePayloadJson?: string;
}

/** Closes a ledger row; members without a value are left out. Nothing outside the shell. */
export async function finishLedgerRun(context: ControllerContext, finish: LedgerFinish): Promise<void> {
  if (!context.backEnd.shell) return;
  await context.backEnd.commands.finishModelRun({
    runId: finish.runId,
    status: finish.status,
    ...(finish.errorCode === undefined ? {} : { errorCode: finish.errorCode }),
    ...(finish.outputText === undefined || finish.outputText === "" ? {} : { outputText: finish.outputText }),
    ...usageMembers(finish.usage ?? undefined),
    ...(finish.resumePayloadJson === undefined ? {} : { resumePayloadJson: finish.resumePayloadJson }),
    finishedAt: isoNow(context),
  });
}

/** Closing an auxiliary row after a failure: its own failure is of no consequence. */
export async function finishLedgerRunQuietly(context: ControllerContext, finish: LedgerFinish): Promise<void> {
  try {
    await finishLedgerRun(context, finish);
  } catch {
    // The row is marked interrupted at the next start.
  }
}

/** Closes the main run with the whole request's usage and its resume payload; a failure passes to the caller. */
export async function finishRun(
  context: ControllerContext,
  execution: RunExecution,
  status: ModelRunFinishRequest["status"],
  errorCode?: string,
  outputText?: string,
): Promise<void> {
  if (execution.started) {
    await finishLedgerRun(context, {
      runId: execution.plan.runId,
      status,
      errorCode,
      outputText,
      usage: execution.usage,
      resumePayloadJson: buildResumePayload(execution.taskId, execution.plan),
    });
  }
  execution.finished = true;
}
