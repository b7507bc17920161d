// Model runs the controller starts by itself beside whatever the family is
// doing (stage review, due scheduled task): the managed model
// under a small cost ceiling, a ledger row of their own, a hidden task, and
// no abort from anywhere. They fail silently: the row carries the error
// code, the hidden task turns "failed", the conversation hears nothing.
import type { SkillPlan, TaskRecord } from "@quorvellin/contracts";
import { runAgentLoop } from "@quorvellin/harness";
import { parseSkillOutput } from "@quorvellin/skills";
import { gatherModelStream } from "../../model/modelAttempt";
import type { UsageEvent } from "../../model/modelAttempt";
import { recordDenial } from "./audit";
import type { ControllerContext } from "../context";
import { isoNow } from "../requests/exchange";
import { finishLedgerRun, finishLedgerRunQuietly, startLedgerRun } from "./runLedger";
import type { LedgerOwner } from "./runLedger";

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

/** Opens a row under the plan's scope and skill with `start_model_run` (attempt 1, the active model). */
export async function startLedgerRow(
  context: ControllerContext,
  plan: LedgerOwner & { runId: string },
  runId: string = plan.runId,
): Promise<LedgerRow> {
  await startLedgerRun(context, plan, { runId, attempt: 1 });
  return { runId, text: "", usage: undefined, closed: false };
}

/** Closes the row as completed with the given text (by default what it gathered) and its usage. */
export async function completeLedgerRow(context: ControllerContext, row: LedgerRow, outputText = row.text): Promise<void> {
  await finishLedgerRun(context, { runId: row.runId, status: "completed", outputText, usage: row.usage });
  row.closed = true;
}

/** Closes the row as failed with its code, the text gathered and the usage seen; a refusal of that call is ignored. */
export function failLedgerRow(context: ControllerContext, row: LedgerRow, errorCode: string): Promise<void> {
  return finishLedgerRunQuietly(context, { runId: row.runId, status: "failed", errorCode, outputText: row.text, usage: row.usage });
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
  await gatherModelStream(events, row);
}

/**
 * Start, stream, check the answer against the plan (and with `accept`, which
 * throws to refuse it, against what it is to change) and close the row as
 * completed; answers the parsed output. Failures reach the caller with the
 * row still open, so it chooses the error code.
 */
export async function runBackgroundPlan(
  context: ControllerContext,
  plan: SkillPlan,
  started: (row: LedgerRow) => void,
  accept: (output: unknown) => void = () => undefined,
): Promise<unknown> {
  const row = await startLedgerRow(context, plan);
  started(row);
  await streamIntoRow(context, plan, row);
  const output = parseSkillOutput(plan, row.text);
  accept(output);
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
