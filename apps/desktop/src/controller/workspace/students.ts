// Another child of the family: the question whether a request is about
// another child, the new student's own record, folders and conversation,
// the request carried over to it, and what a change of student sets off.
import { patchSlice } from "../../store/store";
import { setupDraftsOf } from "../../store/controllerState";
import type { DeferredSubmission } from "../../store/controllerState";
import { detectAnotherChild, parseAnotherChildReply, uniqueStudentName } from "../../rules/tasks/taskContext";
import type { ControllerContext } from "../context";
import { resetComposerFor } from "../requests/composerReset";
import { currentConversationOf } from "../requests/currentScope";
import { appendExchange, isoNow } from "../requests/exchange";
import { composerSkillOfTask, openTasksOf, studentTasksOf, switchCarriesRun } from "../navigation/taskNavigation";
import { clearGlobalSearch } from "../navigation/search";
import { currentStudentOf, workspaceUsable } from "./workspaceStatus";

export const anotherChildQuestion = "这是另一个孩子吗？";
export const studentSpaceFailedText = "第二个学生空间暂时无法建立";

export const confirmedReply = (name: string) => `明白。我已经为“${name}”建立独立的任务与资料空间，刚才的话题会接着处理。`;
export const declinedReply = (name: string) => `明白，继续关联到“${name}”的任务与资料。`;

async function addAnotherChild(context: ControllerContext, answer: string): Promise<void> {
  const { store } = context;
  const state = store.getState();
  const candidate = state.request.anotherChildCandidate;
  if (candidate === null) return;
  const { workspace } = state.product;
  const student = {
    id: `student-${context.uuid()}`,
    displayName: uniqueStudentName(workspace.students, candidate.suggestedName, context.uuid),
    grade: candidate.grade,
  };
  const location = state.workspace.location;
  if (context.backEnd.shell && workspaceUsable(location) && location?.rootPath) {
    const students = [...workspace.students, student].map(({ id, displayName }) => ({ id, displayName }));
    try {
      const answered = await context.backEnd.commands.configureWorkspaceLocation(location.rootPath, students);
      patchSlice(store, "workspace", { location: answered });
    } catch (reason) {
      // The question stays open for another answer.
      const runNotice = reason instanceof Error ? `${studentSpaceFailedText}：${reason.message}` : studentSpaceFailedText;
      patchSlice(store, "request", { runNotice });
      return;
    }
  }
  appendExchange(context, answer, confirmedReply(student.displayName));
  const now = isoNow(context);
  context.dispatch({
    type: "studentAdded",
    student,
    conversation: {
      id: `conversation-${context.uuid()}`,
      workspaceId: workspace.id,
      studentId: student.id,
      kind: "primary",
      title: `${student.displayName}的持续对话`,
      createdAt: now,
      updatedAt: now,
    },
  });
  context.session.replayedPrompt = candidate.originalPrompt;
  patchSlice(store, "request", {
    anotherChildCandidate: null,
    deferredSubmission: { studentId: student.id, prompt: candidate.originalPrompt },
  });
}

/** The another-child exchange of a submission; true when it ended the submission. */
export async function answerAnotherChildExchange(context: ControllerContext, text: string): Promise<boolean> {
  const { store, session } = context;
  if (store.getState().request.anotherChildCandidate !== null) {
    const reply = parseAnotherChildReply(text);
    if (reply === "confirm") {
      await addAnotherChild(context, text);
      return true;
    }
    if (reply === "decline") {
      const name = currentStudentOf(store.getState().product)?.displayName ?? "";
      appendExchange(context, text, declinedReply(name));
      patchSlice(store, "request", { anotherChildCandidate: null });
      return true;
    }
    patchSlice(store, "request", { anotherChildCandidate: null });
  }
  // The carried-over request is not asked about again; it stays marked until
  // it is planned, so a stop at the consent does not bring the question back.
  if (text === session.replayedPrompt) return false;
  const candidate = detectAnotherChild(text);
  if (candidate === undefined) return false;
  appendExchange(context, text, anotherChildQuestion);
  patchSlice(store, "request", { anotherChildCandidate: candidate });
  return true;
}

/**
 * The deferred submission, once its student is current with a conversation
 * after the load: cleared at once, so a second look never submits it again,
 * and submitted on the next turn.
 */
export function takeDeferredSubmission(context: ControllerContext): DeferredSubmission | undefined {
  const { store } = context;
  const state = store.getState();
  const deferred = state.request.deferredSubmission;
  if (deferred === null || !state.persistence.loaded) return undefined;
  if (deferred.studentId !== state.product.workspace.currentStudentId) return undefined;
  if (currentConversationOf(state.product) === undefined) return undefined;
  patchSlice(store, "request", { deferredSubmission: null });
  return deferred;
}

/**
 * A new current student (the task view itself returns home through the task
 * navigation): the prepared run, attachments and search results go, the composer is left
 * for the draft and the name drafts follow. The WeChat binding and the phone
 * upload watch the current student themselves.
 */
export function studentChanged(context: ControllerContext): void {
  clearGlobalSearch(context);
  if (switchCarriesRun(context)) {
    followStudentDrafts(context);
    return;
  }
  const { product } = context.store.getState();
  const firstOpen = openTasksOf(studentTasksOf(product.tasks, product.workspace.currentStudentId))[0];
  // A run prepared together with the switch (resuming that student's run) belongs to the new student: it stays.
  const { preparedRun } = context.store.getState().request;
  const arriving = preparedRun.plan?.scope.studentId === product.workspace.currentStudentId;
  resetComposerFor(context, composerSkillOfTask(firstOpen), { preserveComposer: true, preserveDraftContext: true });
  if (arriving) patchSlice(context.store, "request", { preparedRun });
  followStudentDrafts(context);
}

/**
 * Makes `studentId` current for a flow that brings that student's task and
 * prepared run or question along: the previous student's attachments go, and
 * the switch's reactions keep what the flow sets next.
 */
export function switchStudentCarryingRun(context: ControllerContext, studentId: string): void {
  context.dispatch({ type: "studentSwitched", studentId });
  context.session.carriedSwitchStudentId = studentId;
  patchSlice(context.store, "composer", { attachedTextEvidence: [], attachedImageEvidence: [] });
}

/** The setup dialog's name and grade follow the current student. */
export function followStudentDrafts(context: ControllerContext): void {
  const { product } = context.store.getState();
  if (currentStudentOf(product) === undefined) return;
  const { studentName, studentGrade } = setupDraftsOf(product);
  patchSlice(context.store, "setupDrafts", { studentName, studentGrade });
}
