// What the page shows of a run while it ends: the task's status, the six
// activities, and the failure text with the retry it offers. Execution and
// verification both end runs through here.
import type { SkillPlan, TaskStatus } from "@quorvellin/contracts";
import { upgradeCapabilityRoute } from "@quorvellin/skills";
import { asksForRetry, noticeWithoutRetry, presentModelFailure } from "../../model/modelFailurePresentation";
import { finishRunActivities } from "../../rules/runs/runActivity";
import type { advanceRunActivity } from "../../rules/runs/runActivity";
import type { RunActivityOutcome } from "../../rules/runs/runActivity";
import { patchSlice, setSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import { isoNow } from "../requests/exchange";
import type { RunExecution } from "./runLedger";
import { retryMayHelp } from "./verificationRules";

/** Changes a task's status when the task exists. */
export function setTaskStatus(context: ControllerContext, taskId: string, status: TaskStatus): void {
  if (!context.store.getState().product.tasks.some((task) => task.id === taskId)) return;
  context.dispatch({ type: "taskStatusChanged", taskId, status, occurredAt: isoNow(context) });
}

export function patchActivities(context: ControllerContext, change: (activities: RunActivity[]) => RunActivity[]): void {
  patchSlice(context.store, "request", { runActivities: change(context.store.getState().request.runActivities) });
}
type RunActivity = ReturnType<typeof advanceRunActivity>[number];

/** Ends the shown run as failed or cancelled: notice, status, voice and activities. */
export function showRunFailure(context: ControllerContext, notice: string, outcome: Exclude<RunActivityOutcome, "completed">): void {
  patchSlice(context.store, "request", { runNotice: notice });
  setSlice(context.store, "runStatus", outcome);
  context.runVoice.runFailed();
  patchActivities(context, (activities) => finishRunActivities(activities, outcome, isoNow(context)));
}

export function setUpgradePlan(context: ControllerContext, upgradePlan: SkillPlan | null): void {
  const { preparedRun } = context.store.getState().request;
  patchSlice(context.store, "request", { preparedRun: { ...preparedRun, upgradePlan } });
}

function upgradedPlan(plan: SkillPlan, failureCode: string): SkillPlan | null {
  try {
    return upgradeCapabilityRoute(plan, failureCode);
  } catch {
    return null;
  }
}

export interface FailedRun {
  failure: unknown;
  fallback: string;
  failureCode: string;
  /** The retry the failure path itself offers. */
  offered: boolean;
  outcome: Exclude<RunActivityOutcome, "completed">;
}

/**
 * Ends the shown run with its failure text and the "重新处理" it offers, the
 * two in agreement: a text that sends the family to the button comes with
 * it whenever one more attempt may help, and otherwise reads without that
 * sentence.
 */
export function showFailedRun(context: ControllerContext, execution: RunExecution, failed: FailedRun): void {
  const notice = presentModelFailure(failed.failure, failed.fallback);
  const state = { ...execution, stopped: execution.signal.aborted };
  const offers = failed.offered || (asksForRetry(notice) && retryMayHelp(state, failed.failureCode));
  const upgrade = offers ? upgradedPlan(execution.plan, failed.failureCode) : null;
  showRunFailure(context, upgrade === null ? noticeWithoutRetry(notice) : notice, failed.outcome);
  setUpgradePlan(context, upgrade);
}
