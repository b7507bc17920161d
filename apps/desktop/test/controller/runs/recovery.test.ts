import { describe, expect, it } from "vitest";
import { readComposerDraft } from "../../../src/rules/tasks/conversationDrafts";
import { watchComposerDrafts } from "../../../src/controller/requests/drafts";
import {
  dismissInterruptedRun,
  retryWithUpgradedPlan,
  resumeRun,
  reviseArtifact,
  setRevisionInstruction,
  closeRevisionEditor,
  openRevisionEditor,
} from "../../../src/controller/runs/recovery";
import { studentChanged } from "../../../src/controller/workspace/students";
import { showStudentHome } from "../../../src/controller/navigation/taskNavigation";
import { patchSlice } from "../../../src/store/store";
import { controllerFixture, plannerCalls } from "../controllerFixture";
import type { Fixture } from "../controllerFixture";
import { addSecondStudent, firstStudent, recoverableRunOf, secondStudent, seedRun, workspaceId } from "./recoveryFixture";
import type { SeededRun } from "./recoveryFixture";
import { artifact } from "../../support/records";

function shellFixture(commands: Record<string, (args: unknown) => unknown> = {}) {
  const fixture = controllerFixture({ commands });
  addSecondStudent(fixture.context);
  return fixture;
}

const contextDetail = (fixture: Fixture) =>
  fixture.context.store.getState().request.runActivities.find((activity) => activity.kind === "context")?.detail;

function steer(fixture: Fixture, run: SeededRun, id: string, content: string, createdAt: string): void {
  const conversation = fixture.context.store.getState().product.conversations.find((c) => c.studentId === run.plan.scope.studentId)!;
  fixture.context.dispatch({
    type: "messageAppended",
    message: {
      id,
      conversationId: conversation.id,
      workspaceId,
      studentId: run.plan.scope.studentId,
      role: "user",
      kind: "message",
      content,
      sourceIds: [],
      taskId: run.taskId,
      agentRunId: run.plan.runId,
      agentDelivery: "steer",
      createdAt,
    },
  });
}

describe("resuming an interrupted run", () => {
  it("prepares the next attempt of the same run on its task", async () => {
    const fixture = shellFixture();
    const { context } = fixture;
    const run = seedRun(context);
    patchSlice(context.store, "request", { runNotice: "旧提示" });

    await resumeRun(context, recoverableRunOf(run, 3));

    const state = context.store.getState();
    expect(state.request.preparedRun).toMatchObject({ plan: run.plan, taskId: run.taskId, attempt: 4, upgradePlan: null });
    expect(state.request.preparedRun.disclosure).not.toBeNull();
    expect(state.request.runNotice).toBe("");
    expect(state.navigation).toMatchObject({ selectedTaskId: run.taskId, freshTask: false, composerSkillId: "immediate-learning" });
    expect(contextDetail(fixture)).toBe("已恢复上次中断时保存的任务上下文，准备从模型步骤重新继续。");
    expect(state.request.workContext).toMatchObject({
      runId: "run-1",
      taskSummary: "二次函数的顶点",
      subject: "恢复中的任务",
      knowledgePoint: "二次函数的顶点",
      expertSelectionSource: "none",
      capabilityLabels: [],
    });
    // The ledger row is reopened by the start of the run, not here.
    expect(fixture.calls).toEqual([]);
  });

  it("applies the steering sent before the interruption once and counts it", async () => {
    const fixture = shellFixture();
    const { context } = fixture;
    const run = seedRun(context);
    steer(fixture, run, "message-steer-2", "再举一个例子", "2026-12-14T07:36:00.000Z");
    steer(fixture, run, "message-steer-1", "请用配方法", "2026-12-14T07:35:00.000Z");

    await resumeRun(context, recoverableRunOf(run));

    const content = context.store.getState().request.preparedRun.plan?.userContent ?? "";
    expect(content.indexOf("请用配方法")).toBeGreaterThan(content.indexOf("讲单调性"));
    expect(content.indexOf("再举一个例子")).toBeGreaterThan(content.indexOf("请用配方法"));
    expect(contextDetail(fixture)).toBe("已恢复任务上下文和 2 条运行中调整，准备继续。");
  });

  it("switches to the run's student and the switch's reactions keep the prepared run and task", async () => {
    const fixture = shellFixture();
    const { context } = fixture;
    const run = seedRun(context, secondStudent);
    seedRun(context, secondStudent, 2);

    await resumeRun(context, recoverableRunOf(run));
    showStudentHome(context);
    studentChanged(context);

    const state = context.store.getState();
    expect(state.product.workspace.currentStudentId).toBe(secondStudent);
    expect(state.request.preparedRun).toMatchObject({ taskId: run.taskId, attempt: 2 });
    expect(state.request.preparedRun.disclosure).not.toBeNull();
    expect(state.navigation.selectedTaskId).toBe(run.taskId);

    // Any later switch resets as usual.
    context.dispatch({ type: "studentSwitched", studentId: firstStudent });
    showStudentHome(context);
    studentChanged(context);
    expect(context.store.getState().request.preparedRun.plan).toBeNull();
    context.dispatch({ type: "studentSwitched", studentId: secondStudent });
    studentChanged(context);
    expect(context.store.getState().navigation.selectedTaskId).toBeNull();
  });

  it("returns a question with images to another student's composer and closes the run", async () => {
    const fixture = shellFixture();
    const { context } = fixture;
    const stopDrafts = watchComposerDrafts(context);
    const run = seedRun(context, secondStudent, 1, {
      sourceEvidence: [{ id: "evidence-photo", displayName: "错题照片", kind: "image", immutable: true, contentRef: "photo-1" }],
      imageInputs: [{ sourceId: "evidence-photo", mediaType: "image/png", dataBase64: "iVBORw0KGgo=" }],
    } as never);
    patchSlice(context.store, "composer", { composerText: "第一个孩子的草稿" });
    patchSlice(context.store, "recovery", { recoverableRuns: [recoverableRunOf(run)] });

    await resumeRun(context, recoverableRunOf(run));
    showStudentHome(context);
    studentChanged(context);
    await fixture.flushTurns();

    const state = context.store.getState();
    expect(state.product.workspace.currentStudentId).toBe(secondStudent);
    expect(state.composer.composerText).toBe("讲单调性");
    expect(state.request.runNotice).toBe("已恢复原问题。请重新附加“错题照片”，然后发送；原文件不会被修改。");
    expect(state.request.preparedRun.plan).toBeNull();
    expect(state.navigation.selectedTaskId).toBe(run.taskId);
    expect(fixture.calls).toEqual([{ name: "dismiss_recoverable_model_run", args: { request: { runId: "run-1", workspaceId, studentId: secondStudent } } }]);
    expect(state.recovery.recoverableRuns).toEqual([]);
    // Each child keeps its own draft: the question stays the second child's after a reload.
    expect(readComposerDraft(context.storage, workspaceId, secondStudent)?.text).toBe("讲单调性");
    expect(readComposerDraft(context.storage, workspaceId, firstStudent)?.text).toBe("第一个孩子的草稿");
    stopDrafts();
  });

  it.each([
    ["a payload of another run", (run: SeededRun) => recoverableRunOf({ ...run, plan: { ...run.plan, runId: "run-9" } }), "恢复记录与原任务范围不一致"],
    ["a removed task", (run: SeededRun) => recoverableRunOf({ ...run, taskId: "task-gone" }), "原任务已不存在，无法继续"],
    ["an unknown payload version", (run: SeededRun) => recoverableRunOf(run, 1, '{"version":"3","taskId":"x"}'), "恢复记录版本无效"],
    [
      "too many attachment requirements",
      (run: SeededRun) =>
        recoverableRunOf(run, 1, JSON.stringify({ version: "2", taskId: run.taskId, plan: run.plan, attachmentRequirements: Array(9).fill({ sourceId: "a", displayName: "b", kind: "c", contentRef: "d" }) })),
      "恢复记录中的资料要求无效",
    ],
  ])("refuses %s and changes nothing but the notice", async (_name, recordOf, reason) => {
    const fixture = shellFixture();
    const { context } = fixture;
    const record = { ...recordOf(seedRun(context)), runId: "run-1" };
    patchSlice(context.store, "recovery", { recoverableRuns: [record] });
    const before = context.store.getState();

    await resumeRun(context, record);

    const state = context.store.getState();
    expect(state.request.runNotice).toBe(`这个中断任务无法安全恢复：${reason}`);
    expect({ ...state.request, runNotice: "" }).toEqual({ ...before.request, runNotice: "" });
    expect(state.recovery).toBe(before.recovery);
    expect(state.navigation).toBe(before.navigation);
  });

  it("does nothing while a run is running", async () => {
    const fixture = shellFixture();
    const { context } = fixture;
    const record = recoverableRunOf(seedRun(context));
    context.store.update((state) => ({ ...state, runStatus: "running" }));
    await resumeRun(context, record);
    await dismissInterruptedRun(context, record);
    expect(context.store.getState().request.preparedRun.plan).toBeNull();
    expect(fixture.calls).toEqual([]);
  });
});

describe("dismissing an interrupted run", () => {
  it.each([
    ["leaves the list on success", undefined, 0, ""],
    ["keeps it with the fixed text when the back end refuses", () => Promise.reject("row not interrupted"), 1, "暂时无法关闭这项待继续任务"],
  ])("%s", async (_name, answer, left, notice) => {
    const fixture = shellFixture(answer === undefined ? {} : { dismiss_recoverable_model_run: answer });
    const { context } = fixture;
    const record = recoverableRunOf(seedRun(context));
    patchSlice(context.store, "recovery", { recoverableRuns: [record] });
    await dismissInterruptedRun(context, record);
    expect(fixture.calls[0]?.args).toEqual({ request: { runId: "run-1", workspaceId, studentId: firstStudent } });
    expect(context.store.getState().recovery.recoverableRuns).toHaveLength(left);
    expect(context.store.getState().request.runNotice).toBe(notice);
  });
});

describe("retrying with the upgraded plan", () => {
  it("prepares attempt 2 of the same run once", () => {
    const fixture = shellFixture();
    const { context } = fixture;
    const run = seedRun(context);
    const upgraded = { ...run.plan, systemInstructions: "升级后的讲解" };
    patchSlice(context.store, "request", {
      preparedRun: { plan: run.plan, expertRoute: null, taskId: run.taskId, attempt: 1, upgradePlan: upgraded, disclosure: null, sentRequest: null },
    });

    retryWithUpgradedPlan(context);
    const prepared = context.store.getState().request.preparedRun;
    expect(prepared).toMatchObject({ plan: upgraded, taskId: run.taskId, attempt: 2, upgradePlan: null });
    expect(prepared.disclosure).not.toBeNull();

    retryWithUpgradedPlan(context);
    expect(context.store.getState().request.preparedRun).toBe(prepared);
  });
});

describe("revising the shown result", () => {
  function withArtifacts(fixture: Fixture, bodies: string[]) {
    const { context } = fixture;
    const run = seedRun(context);
    const artifacts = bodies.map((body, index) => {
      const record = artifact("顶点讲解", body, run.taskId, { id: `artifact-${index + 1}`, version: index + 1, status: "proposed" });
      return body === "" ? { ...record, content: undefined } : record;
    });
    const { product } = context.store.getState();
    patchSlice(context.store, "product", { ...product, artifacts });
    patchSlice(context.store, "navigation", { selectedTaskId: run.taskId });
    return run;
  }

  it("submits the change of the shown version as a new request and shows the latest again", async () => {
    const fixture = shellFixture();
    const { context } = fixture;
    withArtifacts(fixture, ["第一版正文", "第二版正文"]);
    patchSlice(context.store, "result", { selectedArtifactId: "artifact-1" });
    openRevisionEditor(context);
    setRevisionInstruction(context, "例题换成 y=x²-4x");

    await reviseArtifact(context);

    const state = context.store.getState();
    expect(state.result).toMatchObject({ revisionEditorOpen: false, revisionInstruction: "", revisionError: "", selectedArtifactId: null });
    expect(plannerCalls(fixture)).toHaveLength(1);
    const asked = state.product.messages.at(-1)?.content ?? "";
    expect(asked).toContain("第 1 版成果");
    expect(asked).toContain("需要调整：例题换成 y=x²-4x");
    expect(state.request.preparedRun.plan?.runId).toMatch(/^run-/);
  });

  it.each([
    ["a blank instruction", ["正文"], "  ", "请先说明希望调整的部分"],
    ["an artifact without a body", [""], "改一下", "当前成果没有可供调整的正文"],
  ])("refuses %s and keeps the editor open", async (_name, bodies, instruction, error) => {
    const fixture = shellFixture();
    const { context } = fixture;
    withArtifacts(fixture, bodies);
    openRevisionEditor(context);
    setRevisionInstruction(context, instruction);
    await reviseArtifact(context);
    expect(context.store.getState().result).toMatchObject({ revisionEditorOpen: true, revisionError: error });
    expect(plannerCalls(fixture)).toEqual([]);
    closeRevisionEditor(context);
    expect(context.store.getState().result).toMatchObject({ revisionEditorOpen: false, revisionError: "" });
  });

  it("keeps the instruction within 1000 characters", () => {
    const fixture = shellFixture();
    setRevisionInstruction(fixture.context, "改".repeat(1200));
    expect(fixture.context.store.getState().result.revisionInstruction).toHaveLength(1000);
  });
});
