// From a run that did not end well, or a result the family wants changed, to
// another run: resuming an interrupted run, closing it, retrying once with
// the upgraded plan and revising a result. Each only prepares; the start rule
// of the runs executes what is prepared.
import type { SkillPlan } from "@quorvellin/contracts";
import { cutUtf16 } from "@quorvellin/domain";
import { detectSafetySignals, officialSkills } from "@quorvellin/skills";
import { writeComposerDraft } from "../../rules/tasks/conversationDrafts";
import { failureText } from "../../infrastructure/failureText";
import { pageFailureTextOr } from "../../rules/results/pageFailureText";
import type { RecoverableModelRun } from "../../infrastructure/nativeCommandTypes";
import { requiresIndependentReview } from "../../model/qualityPolicy";
import { decideResume, resumeFailureText } from "../../rules/runs/modelRunRecovery";
import type { ResumeDecision } from "../../rules/runs/modelRunRecovery";
import { initialRunActivities, withActivityDetail } from "../../rules/runs/runActivity";
import type { WorkContext } from "../../store/controllerState";
import { patchSlice } from "../../store/store";
import { buildArtifactAdjustmentPrompt } from "../../rules/tasks/taskExperience";
import type { ControllerContext } from "../context";
import { isoNow } from "../requests/exchange";
import { preparedRunDisclosure } from "../requests/planPreparation";
import { switchStudentCarryingRun } from "../workspace/students";
import { submitPrompt } from "../requests/submission";
import { shownArtifactOf } from "../results/shownResult";
import { currentTaskOf } from "../navigation/taskNavigation";

export const dismissFailedText = "暂时无法关闭这项待继续任务";
export const reviseFailedText = "暂时无法调整当前成果";
export const revisionInstructionLimit = 1000;

type Reattach = Extract<ResumeDecision, { kind: "reattach" }>;
type Resume = Extract<ResumeDecision, { kind: "resume" }>;

export function withoutRecoverableRun(context: ControllerContext, runId: string): void {
  const { recovery } = context.store.getState();
  patchSlice(context.store, "recovery", { recoverableRuns: recovery.recoverableRuns.filter((run) => run.runId !== runId) });
}

/** Closes an interrupted run in the ledger ("cancelled", "recovery_declined") and drops it from the list. */
export async function closeInterruptedRun(
  context: ControllerContext,
  run: Pick<RecoverableModelRun, "runId" | "workspaceId" | "studentId">,
): Promise<void> {
  const { runId, workspaceId, studentId } = run;
  await context.backEnd.commands.dismissRecoverableModelRun({ runId, workspaceId, studentId });
  withoutRecoverableRun(context, runId);
}

function focusComposerNextTurn(context: ControllerContext): void {
  context.nextTurn(() => context.session.composerInput?.focus());
}

/** The run's task shown, its skill in the composer, its student current. */
function showRunTask(context: ControllerContext, decision: Reattach | Resume): void {
  const { store } = context;
  if (decision.studentId !== store.getState().product.workspace.currentStudentId) {
    switchStudentCarryingRun(context, decision.studentId);
  }
  patchSlice(store, "navigation", { selectedTaskId: decision.task.id, freshTask: false, composerSkillId: decision.skillId });
}

/** The question goes back to the composer to be sent again with its attachments; the interrupted run is closed. */
async function restoreQuestion(context: ControllerContext, run: RecoverableModelRun, decision: Reattach): Promise<void> {
  const { store } = context;
  if (decision.studentId !== store.getState().product.workspace.currentStudentId) {
    // The switch loads that student's draft into the composer: the question is stored as it first.
    const draft = { text: decision.composerText, skillId: decision.skillId, activeExpertId: null };
    writeComposerDraft(context.storage, run.workspaceId, decision.studentId, draft, new Date(context.now()));
  }
  showRunTask(context, decision);
  patchSlice(store, "composer", { composerText: decision.composerText });
  patchSlice(store, "request", { runNotice: decision.notice });
  if (context.backEnd.shell) {
    try {
      await closeInterruptedRun(context, run);
    } catch {
      // The run stays listed; the question is back either way.
    }
  }
  focusComposerNextTurn(context);
}

function officialSkillName(skillId: string): string {
  return officialSkills.find((skill) => skill.manifest.id === skillId)?.manifest.displayName ?? "通用分析";
}

function resumedWorkContext(context: ControllerContext, plan: SkillPlan, decision: Resume): WorkContext {
  return {
    runId: plan.runId,
    taskSummary: decision.task.title,
    subject: "恢复中的任务",
    knowledgePoint: decision.task.title,
    evidenceLabels: plan.sourceEvidence.map((source) => source.displayName),
    capabilityLabels: plan.capabilityRoute?.selections.map((selection) => selection.displayName) ?? [],
    expertSelectionSource: "none",
    skillId: plan.skillId,
    independentReview: requiresIndependentReview(true, plan, detectSafetySignals(plan.userContent).requiresReview),
    startedAt: isoNow(context),
  };
}

/** The interrupted run prepared again as its next attempt, with the steering it had received. */
function prepareResumed(context: ControllerContext, decision: Resume): void {
  const { store, services } = context;
  const { plan } = decision;
  // Everything that can fail is made before anything changes.
  const disclosure = preparedRunDisclosure(context, plan);
  const activities = initialRunActivities({
    runId: plan.runId,
    sourceCount: plan.sourceEvidence.length,
    skillName: officialSkillName(plan.skillId),
    ordinaryMode: true,
    modelName: services.activeModel.displayName,
    occurredAt: isoNow(context),
  });
  const runActivities = withActivityDetail(activities, "context", decision.progressText);
  const workContext = resumedWorkContext(context, plan, decision);
  showRunTask(context, decision);
  patchSlice(store, "request", {
    runNotice: "",
    runActivities,
    workContext,
    preparedRun: {
      ...store.getState().request.preparedRun,
      plan,
      taskId: decision.task.id,
      attempt: decision.attempt,
      upgradePlan: null,
      disclosure,
      sentRequest: null,
    },
  });
}

/** The recovery view's continue action; nothing while a request is being submitted or a run is running. */
export async function resumeRun(context: ControllerContext, run: RecoverableModelRun): Promise<void> {
  const { store } = context;
  const state = store.getState();
  if (state.runStatus === "running" || state.request.submissionUnderWay !== null) return;
  const decision = decideResume(run, state.product.tasks, state.product.messages);
  if (decision.kind === "refused") {
    patchSlice(store, "request", { runNotice: decision.message });
    return;
  }
  try {
    if (decision.kind === "reattach") await restoreQuestion(context, run, decision);
    else prepareResumed(context, decision);
  } catch (error) {
    patchSlice(store, "request", { runNotice: resumeFailureText(error) });
  }
}

/** The recovery view's dismiss action; nothing while a run is running. */
export async function dismissInterruptedRun(context: ControllerContext, run: RecoverableModelRun): Promise<void> {
  const { store } = context;
  if (store.getState().runStatus === "running") return;
  try {
    await closeInterruptedRun(context, run);
  } catch (reason) {
    patchSlice(store, "request", { runNotice: pageFailureTextOr(reason, dismissFailedText) });
  }
}

/** "重新处理": the failed run once more as attempt 2 with the upgraded plan. */
export function retryWithUpgradedPlan(context: ControllerContext): void {
  const { store } = context;
  const { preparedRun } = store.getState().request;
  const plan = preparedRun.upgradePlan;
  if (plan === null) return;
  try {
    const disclosure = preparedRunDisclosure(context, plan);
    patchSlice(store, "request", { preparedRun: { ...preparedRun, plan, attempt: 2, disclosure, upgradePlan: null } });
  } catch (reason) {
    patchSlice(store, "request", { runNotice: failureText(reason) });
  }
}

// ---- revising the shown result ----

/** Another current task: the chosen version and the revision editor belong to the previous one. */
export function clearArtifactChoice(context: ControllerContext): void {
  patchSlice(context.store, "result", {
    selectedArtifactId: null,
    revisionEditorOpen: false,
    revisionInstruction: "",
    revisionError: "",
  });
}

/** "只调整其中一部分". */
export function openRevisionEditor(context: ControllerContext): void {
  patchSlice(context.store, "result", { revisionEditorOpen: true, revisionError: "" });
}

/** "取消". */
export function closeRevisionEditor(context: ControllerContext): void {
  patchSlice(context.store, "result", { revisionEditorOpen: false, revisionError: "" });
}

export function setRevisionInstruction(context: ControllerContext, text: string): void {
  patchSlice(context.store, "result", { revisionInstruction: cutUtf16(text, revisionInstructionLimit) });
}

/** "生成新版本": the change becomes a new request on the current task. */
export async function reviseArtifact(context: ControllerContext): Promise<void> {
  const { store } = context;
  const state = store.getState();
  const task = currentTaskOf(state);
  const artifact = shownArtifactOf(state);
  if (task === undefined || artifact === undefined) return;
  patchSlice(store, "result", { revisionError: "" });
  let request: string;
  try {
    request = buildArtifactAdjustmentPrompt(task, artifact, state.result.revisionInstruction);
  } catch (reason) {
    patchSlice(store, "result", { revisionError: pageFailureTextOr(reason, reviseFailedText) });
    return;
  }
  patchSlice(store, "result", { revisionEditorOpen: false, revisionInstruction: "", selectedArtifactId: null });
  await submitPrompt(context, request);
}
