// The workspace setup dialog's actions: naming the child, creating the
// workspace at the recommended root or at a chosen folder, and opening the
// root or one of the student's folders. The back end's failure texts stay in
// its log: the dialog shows its own fixed texts.
import type { WorkspaceLocationStatus, WorkspaceStudentSeed } from "../../infrastructure/nativeCommandTypes";
import { pageFailureTextOr } from "../../rules/results/pageFailureText";
import type { SetupDraftSlice } from "../../store/controllerState";
import { patchSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import { currentStudentOf, refreshWorkspaceStatus, workspaceUsable } from "./workspaceStatus";
import { setComposerText } from "../requests/drafts";
import { startFreshTask } from "../requests/composerReset";

export const emptyStudentNameText = "请先填写学生称呼，信息只保存在本机。";
export const createWorkspaceFailedText = "资料库创建失败";
export const chooseWorkspaceFailedText = "资料库位置选择失败";
export const openDirectoryFailedText = "目录打开失败";
export const openRootFailedText = "资料库打开失败";

/** The numbered folders of every student's folder. */
export const studentFolderNames: readonly string[] = [
  "00_收件箱",
  "01_学生档案",
  "02_学习",
  "03_考试与错题",
  "04_学习方法诊断与提升",
  "05_计划与复盘",
  "06_状态与生活",
  "07_家校沟通",
  "08_选科与未来",
  "90_生成产物",
  "99_归档",
];

export function setSetupDraft(context: ControllerContext, patch: Partial<SetupDraftSlice>): void {
  patchSlice(context.store, "setupDrafts", patch);
}

export function openWorkspaceSetup(context: ControllerContext): void {
  patchSlice(context.store, "workspace", { setupOpen: true });
}

/** Names the current student from the dialog; answers every student for the back end, or nothing. */
export function saveStudentProfileDraft(context: ControllerContext): WorkspaceStudentSeed[] | null {
  const { store } = context;
  const { setupDrafts, product } = store.getState();
  const trimmed = setupDrafts.studentName.trim();
  const name = trimmed === "当前学生" ? "孩子1" : trimmed;
  if (name === "") {
    patchSlice(store, "workspace", { setupStatus: "failed", setupError: emptyStudentNameText });
    return null;
  }
  const studentId = product.workspace.currentStudentId;
  context.dispatch({ type: "studentProfileChanged", studentId, displayName: name, grade: setupDrafts.studentGrade });
  return store
    .getState()
    .product.workspace.students.map((student) => ({ id: student.id, displayName: student.displayName }));
}

/** Carries the dialog's first question into a fresh task's composer, unsent. */
export function moveSetupQuestionToComposer(context: ControllerContext): void {
  const question = context.store.getState().setupDrafts.question.trim();
  patchSlice(context.store, "setupDrafts", { question: "" });
  if (question === "") return;
  startFreshTask(context, "immediate-learning");
  setComposerText(context, question);
}

function setupSucceeded(context: ControllerContext, location: WorkspaceLocationStatus): void {
  patchSlice(context.store, "workspace", { location, setupOpen: false, setupStatus: "idle" });
  moveSetupQuestionToComposer(context);
}

export async function createRecommendedWorkspace(context: ControllerContext): Promise<void> {
  const location = context.store.getState().workspace.location;
  if (!context.backEnd.shell || location === null) return;
  const students = saveStudentProfileDraft(context);
  if (students === null) return;
  patchSlice(context.store, "workspace", { setupStatus: "saving", setupError: "" });
  try {
    const answer = await context.backEnd.commands.configureWorkspaceLocation(location.recommendedRoot, students);
    setupSucceeded(context, answer);
  } catch (reason) {
    patchSlice(context.store, "workspace", {
      setupStatus: "failed",
      setupError: pageFailureTextOr(reason, createWorkspaceFailedText),
    });
  }
}

export async function chooseWorkspaceFolder(context: ControllerContext): Promise<void> {
  if (!context.backEnd.shell) return;
  const students = saveStudentProfileDraft(context);
  if (students === null) return;
  patchSlice(context.store, "workspace", { setupStatus: "saving", setupError: "" });
  try {
    const answer = await context.backEnd.commands.chooseWorkspaceLocation(students);
    // No answer: the folder dialog was cancelled, which is no failure.
    if (answer === null) patchSlice(context.store, "workspace", { setupStatus: "idle" });
    else setupSucceeded(context, answer);
  } catch (reason) {
    patchSlice(context.store, "workspace", {
      setupStatus: "failed",
      setupError: pageFailureTextOr(reason, chooseWorkspaceFailedText),
    });
  }
}

export async function openStudentDirectory(context: ControllerContext, directoryName: string): Promise<void> {
  const { store } = context;
  const { workspace, product } = store.getState();
  const student = currentStudentOf(product);
  if (!context.backEnd.shell || !workspaceUsable(workspace.location) || student === undefined) {
    openWorkspaceSetup(context);
    return;
  }
  patchSlice(store, "workspace", { setupError: "" });
  try {
    await context.backEnd.commands.openWorkspaceDirectory(student.displayName, directoryName);
  } catch (reason) {
    patchSlice(store, "workspace", {
      setupStatus: "failed",
      setupError: pageFailureTextOr(reason, openDirectoryFailedText),
      setupOpen: true,
    });
    return;
  }
  refreshWorkspaceStatus(context, false);
}

/** "打开本地资料": the root in the file manager, or the setup dialog while there is no usable workspace. */
export async function openWorkspaceRoot(context: ControllerContext): Promise<void> {
  if (!context.backEnd.shell || !workspaceUsable(context.store.getState().workspace.location)) {
    openWorkspaceSetup(context);
    return;
  }
  try {
    await context.backEnd.commands.openWorkspaceRoot();
  } catch (reason) {
    patchSlice(context.store, "workspace", {
      setupStatus: "failed",
      setupError: pageFailureTextOr(reason, openRootFailedText),
      setupOpen: true,
    });
  }
}
