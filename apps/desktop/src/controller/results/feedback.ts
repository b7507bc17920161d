// The small actions around a shown result: rating it (a helpful rating may
// grow a family-private skill in a background run of its own), copying the
// answer, exporting it as a Word document, the technical summary, and
// archiving or restoring the student's finished tasks.
import type { ModelRequest } from "@quorvellin/contracts";
import { buildFamilySkillRequest, familySkillFromDecision, parseFamilySkillDecision } from "@quorvellin/skills";
import { gatherModelStream } from "../../model/modelAttempt";
import { copyAnswerText } from "../../rules/results/resultClipboard";
import type { ClipboardWrite } from "../../rules/results/resultClipboard";
import { patchSlice } from "../../store/store";
import { completeLedgerRow, failLedgerRow, startLedgerRow } from "../runs/backgroundRun";
import type { LedgerRow } from "../runs/backgroundRun";
import { resetComposerFor } from "../requests/composerReset";
import type { ControllerContext } from "../context";
import {
  archiveFinishedTasks as archiveChange,
  canRateResult,
  docxExportFailure,
  docxExportOutcome,
  familySkillProblem,
  restoreArchivedTasks as restoreChange,
} from "./resultActions";
import type { TaskListChange } from "./resultActions";
import { answerDocumentOf, shownArtifactKey, shownArtifactOf } from "./shownResult";
import { currentTaskOf } from "../navigation/taskNavigation";
import { isoNow } from "../requests/exchange";

/** Streams one request into the row; the answer must end as completed. Nothing aborts it. */
async function streamRequestIntoRow(context: ControllerContext, request: ModelRequest, row: LedgerRow): Promise<void> {
  if (!(await gatherModelStream(context.modelRegistry.run(request, new AbortController().signal), row))) {
    throw new Error("模型回答不完整");
  }
}

/**
 * After a helpful rating: whether the answer holds a method worth keeping
 * for this student, as a new or updated family-private skill. Works from the
 * values as they were at the rating, once per completed run; never rejects.
 */
export async function runFamilySkillCuration(context: ControllerContext): Promise<void> {
  const state = context.store.getState();
  const plan = state.result.completedPlan;
  const task = currentTaskOf(state);
  if (plan === null || task === undefined) return;
  const { product } = state;
  const workspaceId = product.workspace.id;
  const studentId = product.workspace.currentStudentId;
  const answerText = state.request.answerText;
  const userProblem = familySkillProblem({
    plan,
    task,
    answerText,
    studentId,
    messages: product.messages,
    doneRunIds: context.session.familySkillRunsDone,
  });
  if (userProblem === null) return;
  context.session.familySkillRunsDone.add(plan.runId);
  const runId = `run-family-skill-${context.uuid()}`;
  const ownSkills = product.installedSkills.filter(
    (skill) => skill.workspaceId === workspaceId && skill.studentId === studentId,
  );
  let request: ModelRequest;
  try {
    request = buildFamilySkillRequest(runId, context.services.activeModel, task.title, userProblem, answerText, ownSkills);
  } catch {
    return;
  }
  // In the preview the model still answers, but no ledger row is kept.
  const { shell } = context.backEnd;
  const owner = { runId, scope: { workspaceId, studentId }, skillId: "family-private-skill-curation" };
  let row: LedgerRow = { runId, text: "", usage: undefined, closed: false };
  try {
    if (shell) row = await startLedgerRow(context, owner);
    await streamRequestIntoRow(context, request, row);
    const decision = parseFamilySkillDecision(row.text);
    const createId = `family-${context.uuid()}`;
    const skill = familySkillFromDecision(decision, product.installedSkills, workspaceId, studentId, isoNow(context), createId);
    if (skill !== null) context.dispatch({ type: "installedSkillUpserted", installedSkill: skill });
    if (shell) await completeLedgerRow(context, row);
  } catch {
    if (shell) await failLedgerRow(context, row, "family_skill_evolution_failed");
  }
}

/** Rates the shown result once; "helpful" starts the family-skill run in the background. */
export function rateResult(context: ControllerContext, rating: "helpful" | "not_solved"): void {
  const state = context.store.getState();
  if (!canRateResult(state.result.resultFeedbackStatus, state.result.completedPlan, currentTaskOf(state) ?? null)) return;
  patchSlice(context.store, "result", { resultFeedbackStatus: rating });
  if (rating === "helpful") void runFamilySkillCuration(context);
}

export async function copyShownAnswer(context: ControllerContext, write?: ClipboardWrite): Promise<void> {
  const document = answerDocumentOf(shownArtifactOf(context.store.getState()));
  if (document === undefined) return;
  patchSlice(context.store, "result", { copyStatus: "idle" });
  try {
    await copyAnswerText(document, write);
    patchSlice(context.store, "result", { copyStatus: "copied" });
  } catch {
    patchSlice(context.store, "result", { copyStatus: "failed" });
  }
}

/**
 * A copy stands for the answer it copied: when another version or task is
 * shown, copying is offered again. Answers the unsubscription.
 */
export function watchShownAnswerForCopy(context: ControllerContext): () => void {
  let sources: unknown[] = [];
  let shownKey: string | undefined;
  return context.store.subscribe(() => {
    const state = context.store.getState();
    const next = [state.product, state.navigation, state.result.selectedArtifactId];
    if (next.every((source, index) => Object.is(source, sources[index]))) return;
    sources = next;
    const key = shownArtifactKey(state);
    if (shownKey !== undefined && key !== shownKey && state.result.copyStatus !== "idle") {
      patchSlice(context.store, "result", { copyStatus: "idle" });
    }
    shownKey = key;
  });
}

/** Exports the shown answer as a Word document; the back end asks where with a save dialog. */
export async function exportAnswerDocx(context: ControllerContext): Promise<void> {
  if (!context.backEnd.shell) return;
  const state = context.store.getState();
  const artifact = shownArtifactOf(state);
  const document = answerDocumentOf(artifact);
  if (artifact === undefined || document === undefined || state.result.docxExportStatus === "exporting") return;
  patchSlice(context.store, "result", { docxExportStatus: "exporting", docxExportMessage: "" });
  let outcome;
  try {
    const answer = await context.backEnd.commands.exportAnswerDocumentDocx({
      workspaceId: artifact.workspaceId,
      studentId: artifact.studentId,
      artifactId: artifact.id,
      document: { ...document },
    });
    outcome = docxExportOutcome(answer);
  } catch (reason) {
    outcome = docxExportFailure(reason);
  }
  patchSlice(context.store, "result", { docxExportStatus: outcome.status, docxExportMessage: outcome.message });
}

export async function exportTechnicalSummary(context: ControllerContext): Promise<void> {
  if (!context.backEnd.shell || context.store.getState().result.technicalSummaryStatus === "exporting") return;
  patchSlice(context.store, "result", { technicalSummaryStatus: "exporting" });
  try {
    const answer = await context.backEnd.commands.exportBetaTechnicalSummary({});
    patchSlice(context.store, "result", { technicalSummaryStatus: answer.saved ? "saved" : "idle" });
  } catch {
    patchSlice(context.store, "result", { technicalSummaryStatus: "failed" });
  }
}

function applyTaskListChange(context: ControllerContext, change: TaskListChange | null): void {
  if (change === null) return;
  context.dispatch(change.action);
  if (change.leavesCurrentTask) {
    // The archived task's result goes with it; what the family is typing stays.
    resetComposerFor(context, "immediate-learning", { preserveComposer: true });
    patchSlice(context.store, "navigation", { selectedTaskId: null, freshTask: true });
  }
  patchSlice(context.store, "navigation", { taskFilter: change.taskFilter });
}

export function archiveFinishedTasks(context: ControllerContext): void {
  const state = context.store.getState();
  const { product } = state;
  applyTaskListChange(
    context,
    archiveChange(product.tasks, product.workspace.currentStudentId, currentTaskOf(state)?.id, isoNow(context)),
  );
}

export function restoreArchivedTasks(context: ControllerContext): void {
  const { product } = context.store.getState();
  applyTaskListChange(context, restoreChange(product.tasks, product.workspace.currentStudentId, isoNow(context)));
}
