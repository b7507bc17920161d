// Verifying a completed answer and completing it as a result: the contract
// check with one repair run, the independent review, then one completed
// product state persisted whole and the run closed. Once the answer passed
// verification nothing here watches the abort signal.
import { buildModelRequest } from "@quorvellin/harness";
import { detectSafetySignals, parseSkillOutput } from "@quorvellin/skills";
import { presentSkillOutput } from "../../rules/results/artifactPresentation";
import { requiresIndependentReview } from "../../model/qualityPolicy";
import { defaultFailureFallback } from "../../model/modelFailurePresentation";
import { buildReviewRequest, runIndependentReview } from "../../model/resultReview";
import { buildRepairRequest, repairStructuredOutput } from "../../model/structuredOutputRepair";
import type { ModelStreamRouter } from "@quorvellin/harness";
import { advanceRunActivity, finishRunActivities, withActivityDetail } from "../../rules/runs/runActivity";
import { patchSlice, setSlice } from "../../store/store";
import { saveRunResult } from "../results/artifacts";
import { applyCompletion, completionActions } from "../results/completionActions";
import type { ControllerContext } from "../context";
import { isoNow } from "../requests/exchange";
import { patchActivities, setTaskStatus, showFailedRun } from "./shownRun";
import { replaceProductState } from "../workspace/productSaves";
import { runCostCeilingCny } from "../requests/planPreparation";
import { addExecutionUsage, finishLedgerRun, finishLedgerRunQuietly, finishRun, startLedgerRun } from "./runLedger";
import type { RunExecution } from "./runLedger";
import {
  auxiliaryRunFailure,
  completionFailurePath,
  completionFailures,
  completionOutcome,
  completionSavesArtifact,
  reviewDetail,
  reviewFailureText,
  verificationDetails,
} from "./verificationRules";

function setVerificationDetail(context: ControllerContext, detail: string): void {
  patchActivities(context, (activities) => withActivityDetail(activities, "verification", detail));
}

function showOutput(context: ControllerContext, output: string): void {
  patchSlice(context.store, "request", { answerText: output });
}

const failureMessage = (error: unknown) => (error instanceof Error ? error.message : "");

/** The request the repair and the review restate: the main run's first request. */
function primaryRequest(context: ControllerContext, execution: RunExecution) {
  return buildModelRequest(execution.plan, context.services.activeModel, runCostCeilingCny);
}

/** The output as it stands, or the repair run's restatement of it when it breaks the contract. */
async function repairIfNeeded(context: ControllerContext, execution: RunExecution, output: string): Promise<string> {
  const { plan, signal } = execution;
  let validationError: unknown;
  try {
    parseSkillOutput(plan, output);
    return output;
  } catch (error) {
    validationError = error;
  }
  const runId = `repair-${context.uuid()}`;
  const request = buildRepairRequest(primaryRequest(context, execution), output, validationError, runId);
  setVerificationDetail(context, verificationDetails.repairing);
  await startLedgerRun(context, plan, { runId, attempt: 1 });
  let repaired;
  try {
    repaired = await repairStructuredOutput(request, context.modelRegistry as ModelStreamRouter, signal, (text) =>
      parseSkillOutput(plan, text),
    );
  } catch (error) {
    await finishLedgerRunQuietly(context, { runId, ...auxiliaryRunFailure("repair", signal.aborted) });
    throw error;
  }
  addExecutionUsage(execution, repaired.usage);
  await finishLedgerRun(context, { runId, status: "completed", outputText: repaired.outputText, usage: repaired.usage });
  showOutput(context, repaired.outputText);
  setVerificationDetail(context, verificationDetails.repaired);
  return repaired.outputText;
}

/** The output after the independent review the plan calls for, or unchanged without one. */
async function reviewIfNeeded(context: ControllerContext, execution: RunExecution, output: string): Promise<string> {
  const { plan, signal } = execution;
  const safety = detectSafetySignals(plan.userContent);
  if (!requiresIndependentReview(true, plan, safety.requiresReview)) return output;
  const runId = `review-${context.uuid()}`;
  const request = buildReviewRequest(primaryRequest(context, execution), output, runId);
  setVerificationDetail(context, verificationDetails.reviewing);
  await startLedgerRun(context, plan, { runId, attempt: 1 });
  let review;
  try {
    review = await runIndependentReview(request, output, context.modelRegistry as ModelStreamRouter, signal, (text) =>
      parseSkillOutput(plan, text),
    );
  } catch (error) {
    await finishLedgerRunQuietly(context, { runId, ...auxiliaryRunFailure("review", signal.aborted) });
    throw new Error(reviewFailureText(signal.aborted, failureMessage(error)), { cause: error });
  }
  addExecutionUsage(execution, review.usage);
  await finishLedgerRun(context, { runId, status: "completed", outputText: review.outputText, usage: review.usage });
  showOutput(context, review.outputText);
  setVerificationDetail(context, reviewDetail(review.decision, review.findings));
  return review.outputText;
}

/** The "completed" branch of an execution: verification, then completion or the completion failure path. */
export async function verifyAnswer(context: ControllerContext, execution: RunExecution): Promise<void> {
  patchActivities(context, (activities) =>
    withActivityDetail(advanceRunActivity(activities, "verification", isoNow(context)), "verification", verificationDetails.checking),
  );
  try {
    const repaired = await repairIfNeeded(context, execution, execution.text);
    const reviewed = await reviewIfNeeded(context, execution, repaired);
    await completeResult(context, execution, reviewed, false);
  } catch (error) {
    await completionFailed(context, execution, error);
  }
}

/** Builds, persists and applies the completed product state, then closes the run. */
export async function completeResult(
  context: ControllerContext,
  execution: RunExecution,
  output: string,
  resumedResult: boolean,
): Promise<void> {
  const { store, backEnd } = context;
  const { plan, taskId, memoryChanged } = execution;
  const parsed = parseSkillOutput(plan, output);
  const presentation = presentSkillOutput({ skillId: plan.skillId, body: output, sourceCount: plan.sourceEvidence.length });
  if (presentation === null) throw new Error(completionFailures.unpresentable);

  const { permissionMode } = store.getState().preferences;
  if (completionSavesArtifact({ resumedResult, skillId: plan.skillId, memoryChanged, permissionMode })) {
    patchActivities(context, (activities) => advanceRunActivity(activities, "artifact", isoNow(context)));
    if (!(await saveRunResult(context, { plan, taskId, body: output }))) throw new Error(completionFailures.notSaved);
  }

  let content = "";
  await replaceProductState(context, async (current) => {
    const completedAt = isoNow(context);
    let base = current;
    if (backEnd.shell) {
      const loaded = await backEnd.commands.loadProductState();
      if (loaded === null) throw new Error(completionFailures.stateUnreadable);
      base = { ...current, artifacts: loaded.artifacts };
    }
    const completion = completionActions({ plan, taskId, output: parsed, presentation, base, completedAt, memoryChanged });
    content = completion.content;
    return applyCompletion(base, completion.actions);
  });
  execution.resultPersisted = true;

  await finishRun(context, execution, "completed", undefined, output);

  const outcome = completionOutcome(plan.skillId, memoryChanged);
  patchSlice(store, "result", { resultReady: outcome.resultReady, completedPlan: outcome.keepsPlan ? plan : null });
  patchSlice(store, "request", { answerText: output });
  setSlice(store, "runStatus", outcome.runStatus);
  patchActivities(context, (activities) => finishRunActivities(activities, "completed", isoNow(context)));
  if (outcome.inspectorOpen) patchSlice(store, "navigation", { inspectorOpen: true });
  if (outcome.speaksReply) context.runVoice.replyReady(content);
}

/** The completion failure path; a failure to close the run passes on to the general failure path. */
async function completionFailed(context: ControllerContext, execution: RunExecution, error: unknown): Promise<void> {
  const path = completionFailurePath(execution);
  if (path.closesRun) {
    await finishRun(context, execution, "failed", "skill_output_invalid", execution.text === "" ? undefined : execution.text);
  }
  if (path.persisted) {
    patchSlice(context.store, "request", { runNotice: completionFailures.persistedNotClosed });
    setSlice(context.store, "runStatus", "failed");
    patchActivities(context, (activities) => finishRunActivities(activities, "failed", isoNow(context)));
    return;
  }
  showFailedRun(context, execution, {
    failure: error,
    fallback: defaultFailureFallback,
    failureCode: "skill_output_invalid",
    offered: path.offersUpgrade,
    outcome: "failed",
  });
  setTaskStatus(context, execution.taskId, "failed");
}
