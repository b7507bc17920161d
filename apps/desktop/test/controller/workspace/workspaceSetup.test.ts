import { describe, expect, it } from "vitest";
import {
  chooseWorkspaceFolder,
  createRecommendedWorkspace,
  openStudentDirectory,
  openWorkspaceRoot,
  setSetupDraft,
} from "../../../src/controller/workspace/workspaceSetup";
import { patchSlice, setSlice } from "../../../src/store/store";
import { fakeController, markLoaded } from "../../support/controllerFake";
import type { Answer } from "../../support/controllerFake";

const unset = { configured: false, available: false, recommendedRoot: "/home/family/澄栎", recommendationReason: "文档目录" };
const ready = { ...unset, configured: true, available: true, rootPath: "/home/family/澄栎" };

function setup(answers: Record<string, Answer>, location: typeof unset | typeof ready = unset, shell = true) {
  const fake = fakeController({ shell, answers });
  markLoaded(fake.context);
  const product = structuredClone(fake.context.store.getState().product);
  product.workspace.students.push({ id: "student-2", displayName: "妹妹", grade: "高一" });
  setSlice(fake.context.store, "product", product);
  patchSlice(fake.context.store, "workspace", { location, setupOpen: true });
  return fake;
}

const workspace = (fake: ReturnType<typeof setup>) => fake.context.store.getState().workspace;

describe("workspace setup", () => {
  it("creates the workspace with the renamed child and the others, then moves the question into the composer", async () => {
    const fake = setup({ configureWorkspaceLocation: () => ready });
    setSetupDraft(fake.context, { studentName: " 当前学生 ", studentGrade: "高二", question: " 数学怎么提分 " });
    await createRecommendedWorkspace(fake.context);
    expect(fake.log).toEqual([
      `configureWorkspaceLocation ["/home/family/澄栎",[{"id":"student-local","displayName":"孩子1"},{"id":"student-2","displayName":"妹妹"}]]`,
      "focus",
    ]);
    const state = fake.context.store.getState();
    expect(state.workspace).toMatchObject({ location: ready, setupOpen: false, setupStatus: "idle" });
    expect(state.composer.composerText).toBe("数学怎么提分");
    expect(state.navigation).toMatchObject({ freshTask: true, composerSkillId: "immediate-learning" });
    expect(state.product.workspace.students[0]).toMatchObject({ displayName: "孩子1", grade: "高二" });
  });

  it.each([
    ["an empty name", "  ", createRecommendedWorkspace, () => ready, "请先填写学生称呼，信息只保存在本机。"],
    ["creating fails (the back end's text stays hidden)", "小明", createRecommendedWorkspace, () => Promise.reject("EACCES /home"), "资料库创建失败"],
    ["choosing fails", "小明", chooseWorkspaceFolder, () => Promise.reject("dialog crashed"), "资料库位置选择失败"],
  ])("%s keeps the dialog open with its text", async (_case, name, action, answer, text) => {
    const fake = setup({ configureWorkspaceLocation: answer, chooseWorkspaceLocation: answer });
    setSetupDraft(fake.context, { studentName: name, question: "问题" });
    await action(fake.context);
    expect(workspace(fake)).toMatchObject({ setupOpen: true, setupStatus: "failed", setupError: text });
    expect(fake.context.store.getState().setupDrafts.question).toBe("问题");
  });

  it("a cancelled folder dialog is no failure; a chosen folder closes the dialog", async () => {
    let chosen: unknown = null;
    const fake = setup({ chooseWorkspaceLocation: () => chosen });
    setSetupDraft(fake.context, { studentName: "小明" });
    await chooseWorkspaceFolder(fake.context);
    expect(workspace(fake)).toMatchObject({ setupOpen: true, setupStatus: "idle", setupError: "", location: unset });
    chosen = ready;
    await chooseWorkspaceFolder(fake.context);
    expect(workspace(fake)).toMatchObject({ setupOpen: false, setupStatus: "idle", location: ready });
  });

  it("does nothing outside the desktop shell", async () => {
    const fake = setup({}, unset, false);
    setSetupDraft(fake.context, { studentName: "小明" });
    await createRecommendedWorkspace(fake.context);
    await chooseWorkspaceFolder(fake.context);
    expect(fake.log).toEqual([]);
  });

  it("opening a folder: the setup dialog without a workspace, a refresh after, the fixed text on failure", async () => {
    const early = setup({});
    patchSlice(early.context.store, "workspace", { setupOpen: false });
    await openStudentDirectory(early.context, "02_学习");
    expect([early.log, workspace(early).setupOpen]).toEqual([[], true]);

    const fake = setup({ readWorkspaceDirectorySummaries: () => [] }, ready);
    await openStudentDirectory(fake.context, "02_学习");
    await Promise.resolve();
    expect(fake.log).toEqual([`openWorkspaceDirectory ["孩子1","02_学习"]`, `readWorkspaceDirectorySummaries ["孩子1"]`]);

    const failing = setup({ openWorkspaceDirectory: () => Promise.reject("no such folder") }, ready);
    patchSlice(failing.context.store, "workspace", { setupOpen: false });
    await openStudentDirectory(failing.context, "02_学习");
    expect(workspace(failing)).toMatchObject({ setupOpen: true, setupStatus: "failed", setupError: "目录打开失败" });
  });

  it.each([
    ["资料库打开失败 for the back end's text", () => Promise.reject("尚未设置学习空间"), "资料库打开失败"],
    ["资料库打开失败 without one", () => Promise.reject(""), "资料库打开失败"],
    ["the page's own message", () => Promise.reject(new Error("页面检查未通过")), "页面检查未通过"],
  ])("a failed root opening shows %s in the setup dialog", async (_case, answer, text) => {
    const fake = setup({ openWorkspaceRoot: answer }, ready);
    patchSlice(fake.context.store, "workspace", { setupOpen: false });
    await openWorkspaceRoot(fake.context);
    expect(workspace(fake)).toMatchObject({ setupOpen: true, setupStatus: "failed", setupError: text });
  });
});
