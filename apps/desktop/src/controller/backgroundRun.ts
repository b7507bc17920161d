// Model runs the controller starts by itself beside whatever the family is
// doing (stage review, due scheduled task, family skill): the managed model
// under a small cost ceiling, a ledger row of their own, a hidden task, and
// no abort from anywhere. They fail silently: the row carries the error
// code, the hidden task turns "failed", the conversation hears nothing.
import type { SkillPlan, TaskRecord } from "@quorvellin/contracts";
import { runAgentLoop } from "@quorvellin/harness";
import { parseSkillOutput } from "@quorvellin/skills";
import type { UsageEvent } from "../model/modelAttempt";
import { recordDenial } from "./audit";
import type { ControllerContext } from "./context";
import { isoNow } from "./exchange";
import { usageMembers } from "./usage";

/** Every background run may spend at most this much (CNY). */
export const backgroundCostCeiling = 0.2;

export interface BackgroundScope {
  workspaceId: string;
  studentId: string;
  skillId: string;
}

/** One ledger row: what it gathered so far and whether it was closed. */
export interface LedgerRow {
  readonly runId: string;
  text: string;
  usage: UsageEvent | undefined;
  closed: boolean;
}

/** Opens the row with `start_model_run` (attempt 1, the active model). */
export async function startLedgerRow(context: ControllerContext, runId: string, scope: BackgroundScope): Promise<LedgerRow> {
  const { providerId, modelId } = context.services.activeModel;
  await context.backEnd.commands.startModelRun({ runId, ...scope, providerId, modelId, attempt: 1, startedAt: isoNow(context) });
  return { runId, text: "", usage: undefined, closed: false };
}

/** Closes the row as completed with the given text (by default what it gathered) and its usage. */
export async function completeLedgerRow(context: ControllerContext, row: LedgerRow, outputText = row.text): Promise<void> {
  await context.backEnd.commands.finishModelRun({
    runId: row.runId,
    status: "completed",
    outputText,
    ...usageMembers(row.usage),
    finishedAt: isoNow(context),
  });
  row.closed = true;
}

/** Closes the row as failed with its code, the text gathered and the usage seen; a refusal of that call is ignored. */
export async function failLedgerRow(context: ControllerContext, row: LedgerRow, errorCode: string): Promise<void> {
  try {
    await context.backEnd.commands.finishModelRun({
      runId: row.runId,
      status: "failed",
      errorCode,
      ...(row.text === "" ? {} : { outputText: row.text }),
      ...usageMembers(row.usage),
      finishedAt: isoNow(context),
    });
  } catch {
    // The row stays as the ledger has it (a completed row stays completed).
  }
}

/**
 * Streams the plan once into the row: the text deltas gathered, the last
 * usage kept. A "failed" event fails with its message. The signal is one
 * nothing aborts: a background run outlives any foreground cancel.
 */
export async function streamIntoRow(context: ControllerContext, plan: SkillPlan, row: LedgerRow): Promise<void> {
  const signal = new AbortController().signal;
  const events = runAgentLoop(
    plan,
    context.services.activeModel,
    backgroundCostCeiling,
    context.modelRegistry,
    signal,
    (denial) => recordDenial(context, denial),
  );
  for await (const event of events) {
    if (event.type === "text_delta") row.text += event.text;
    else if (event.type === "usage") row.usage = event;
    else if (event.type === "failed") throw new Error(event.message);
    else if (event.type === "completed") return;
  }
}

/**
 * Start, stream, check the answer against the plan and close the row as
 * completed; answers the parsed output. Failures reach the caller with the
 * row still open, so it chooses the error code.
 */
export async function runBackgroundPlan(
  context: ControllerContext,
  plan: SkillPlan,
  scope: BackgroundScope,
  started: (row: LedgerRow) => void,
): Promise<unknown> {
  const row = await startLedgerRow(context, plan.runId, scope);
  started(row);
  await streamIntoRow(context, plan, row);
  const output = parseSkillOutput(plan, row.text);
  await completeLedgerRow(context, row);
  return output;
}

/** A task the task list leaves out, "running" from the check time on. */
export function createHiddenTask(context: ControllerContext, scope: BackgroundScope, id: string, title: string): void {
  const at = isoNow(context);
  const task: TaskRecord = {
    id,
    workspaceId: scope.workspaceId,
    studentId: scope.studentId,
    title,
    skillId: scope.skillId,
    status: "running",
    createdAt: at,
    updatedAt: at,
  };
  context.dispatch({ type: "taskCreated", task });
}

export function finishHiddenTask(context: ControllerContext, taskId: string, status: "completed" | "failed"): void {
  try {
    context.dispatch({ type: "taskStatusChanged", taskId, status, occurredAt: isoNow(context) });
  } catch {
    // The task may have been archived or the state replaced meanwhile.
  }
}
