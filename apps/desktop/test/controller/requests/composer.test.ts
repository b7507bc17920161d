import { describe, expect, it } from "vitest";
import type { SkillPlan } from "@quorvellin/contracts";
import { expertProfileList } from "@quorvellin/skills";
import {
  askExpert,
  clearPendingAttachments,
  drainLeftoverSteering,
  drainNextSupplement,
  prefillScheduleRequest,
  prefillSkillRequest,
  removePendingAttachment,
  submitComposer,
} from "../../../src/controller/requests/composer";
import { startFreshTask } from "../../../src/controller/requests/composerReset";
import { stopGeneration } from "../../../src/controller/requests/submission";
import { studentChanged } from "../../../src/controller/workspace/students";
import type { QueueMode } from "../../../src/rules/settings/preferences";
import { emptyPreparedRun } from "../../../src/store/controllerState";
import type { ImageAttachment, TextAttachment } from "../../../src/rules/media/evidenceAttachments";
import { patchSlice, setSlice } from "../../../src/store/store";
import { controllerFixture, plannerCalls, plannerJson } from "../controllerFixture";
import type { Fixture } from "../controllerFixture";

const note: TextAttachment = {
  evidence: { id: "evidence-1", displayName: "错题.pdf", kind: "document", immutable: true, contentRef: "evidence-1" },
  text: "第 3 题",
  sha256: "0".repeat(64),
  byteLength: 10,
  importedAt: "2026-12-14T08:00:00.000Z",
};

/** A run in progress; steerable when it has a plan and a task. */
function running(queueMode: QueueMode, steerable = true): Fixture {
  const fixture = controllerFixture();
  const { context } = fixture;
  setSlice(context.store, "runStatus", "running");
  patchSlice(context.store, "preferences", { queueMode });
  if (steerable) {
    const { workspace } = context.store.getState().product;
    const at = "2026-12-14T08:00:00.000Z";
    const task = { id: "task-1", workspaceId: workspace.id, studentId: workspace.currentStudentId, title: "讲解", status: "running" };
    context.dispatch({ type: "taskCreated", task: { ...task, createdAt: at, updatedAt: at } });
    const plan = { runId: "run-1" } as SkillPlan;
    patchSlice(context.store, "request", { preparedRun: { ...emptyPreparedRun, plan, taskId: "task-1" } });
  }
  context.session.runAbortController = new AbortController();
  return fixture;
}

async function send(fixture: Fixture, text: string, attachments: TextAttachment[] = []) {
  patchSlice(fixture.context.store, "composer", { composerText: text, attachedTextEvidence: attachments });
  await submitComposer(fixture.context);
}

function finishRun(fixture: Fixture) {
  setSlice(fixture.context.store, "runStatus", "completed");
  patchSlice(fixture.context.store, "request", { preparedRun: emptyPreparedRun });
}

describe("the composer while a run is in progress", () => {
  it("steers the run with the last 8 messages, each appended to the conversation at once", async () => {
    const fixture = running("steer");
    for (let n = 1; n <= 9; n += 1) await send(fixture, `调整 ${n}`);
    const { composer, product } = fixture.context.store.getState();
    expect(composer.pendingSteering.map((entry) => entry.content)).toEqual([2, 3, 4, 5, 6, 7, 8, 9].map((n) => `调整 ${n}`));
    expect(fixture.context.session.steeringBuffer.map((entry) => entry.id)).toEqual(composer.pendingSteering.map((entry) => entry.id));
    expect(product.messages).toHaveLength(9);
    expect(product.messages[8]).toMatchObject({ agentDelivery: "steer", agentRunId: "run-1", taskId: "task-1" });
    expect(composer.composerText).toBe("");
    expect(fixture.model.requests).toEqual([]);
  });

  it("keeps the last 20 follow-ups, oldest first", async () => {
    const fixture = running("followup");
    for (let n = 1; n <= 21; n += 1) await send(fixture, `之后 ${n}`);
    const queued = fixture.context.store.getState().composer.queuedSupplements;
    expect(queued).toHaveLength(20);
    expect(queued[0]?.content).toBe("之后 2");
    expect(queued.every((entry) => entry.delivery === "followup" && entry.messageAlreadyAppended)).toBe(true);
  });

  it.each([
    ["attachments turn steering into a follow-up that keeps them", true, [note], "请结合我刚补充的资料继续处理。", true],
    ["steering before a plan exists waits as a follow-up, not yet in the conversation", false, [], "换个讲法", false],
  ])("%s", async (_case, steerable, attachments, content, appended) => {
    const fixture = running("steer", steerable);
    await send(fixture, attachments.length > 0 ? "" : "换个讲法", attachments);
    const { composer, product } = fixture.context.store.getState();
    expect(composer.pendingSteering).toEqual([]);
    expect(composer.queuedSupplements).toMatchObject([{ content, delivery: "followup", textEvidence: attachments, messageAlreadyAppended: appended }]);
    expect(product.messages).toHaveLength(appended ? 1 : 0);
    expect(composer.attachedTextEvidence).toEqual([]);
  });

  it("an interrupt stops the run and is planned after the follow-ups sent before it", async () => {
    const fixture = running("followup");
    await send(fixture, "之后 1");
    await send(fixture, "之后 2");
    patchSlice(fixture.context.store, "preferences", { queueMode: "interrupt" });
    const abort = fixture.context.session.runAbortController!;
    await send(fixture, "改做别的");
    expect(abort.signal.aborted).toBe(true);

    finishRun(fixture);
    const planned: string[] = [];
    for (let round = 0; round < 3; round += 1) {
      drainNextSupplement(fixture.context);
      await new Promise((resolve) => setTimeout(resolve, 0));
      await new Promise((resolve) => setTimeout(resolve, 0));
      planned.push(plannerCalls(fixture).at(-1)?.userContent.split("\n")[0] ?? "");
      finishRun(fixture);
    }
    expect(planned).toEqual(["当前问题：之后 1", "当前问题：之后 2", "当前问题：改做别的"]);
    // Queued messages were already in the conversation: none is appended twice.
    expect(fixture.context.store.getState().product.messages.map((message) => message.content)).toEqual(["之后 1", "之后 2", "改做别的"]);
  });

  it("steering the loop never took comes back ahead of the queue, without a second message", async () => {
    const fixture = running("steer");
    await send(fixture, "调整 1");
    patchSlice(fixture.context.store, "preferences", { queueMode: "followup" });
    await send(fixture, "之后 1");
    drainLeftoverSteering(fixture.context);
    expect(fixture.context.store.getState().composer.pendingSteering).toHaveLength(1);

    finishRun(fixture);
    drainLeftoverSteering(fixture.context);
    const { composer } = fixture.context.store.getState();
    const steeringId = fixture.context.store.getState().product.messages[0]?.id;
    expect(composer.pendingSteering).toEqual([]);
    expect(fixture.context.session.steeringBuffer).toEqual([]);
    expect(composer.queuedSupplements.map((entry) => [entry.id, entry.content, entry.messageAlreadyAppended])).toEqual([
      [`supplement-${steeringId}`, "调整 1", true],
      [expect.stringMatching(/^supplement-/), "之后 1", true],
    ]);
  });

  it("a follow-up queued for one child is not sent for the other after a switch, and is sent once back", async () => {
    const fixture = running("followup");
    const { context } = fixture;
    const { workspace } = context.store.getState().product;
    const { preparedRun } = context.store.getState().request;
    const scope = { workspaceId: workspace.id, studentId: workspace.currentStudentId };
    patchSlice(context.store, "request", { preparedRun: { ...preparedRun, plan: { runId: "run-1", scope } as SkillPlan } });
    await send(fixture, "之后 1");
    // The run stops to wait for the family (its plan stays prepared), who then turns to the other child.
    setSlice(context.store, "runStatus", "idle");
    const at = "2026-12-14T08:00:00.000Z";
    const conversation = { id: "conversation-2", workspaceId: workspace.id, studentId: "student-2", kind: "primary", title: "妹妹的持续对话", createdAt: at, updatedAt: at };
    context.dispatch({ type: "studentAdded", student: { id: "student-2", displayName: "妹妹", grade: "高一" }, conversation });
    studentChanged(context);
    drainNextSupplement(context);
    await fixture.flushTurns();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(plannerCalls(fixture)).toEqual([]);
    expect(context.store.getState().product.tasks.filter((task) => task.studentId === "student-2")).toEqual([]);

    context.dispatch({ type: "studentSwitched", studentId: workspace.currentStudentId });
    studentChanged(context);
    drainNextSupplement(context);
    await new Promise((resolve) => setTimeout(resolve, 0));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(plannerCalls(fixture).map((request) => request.userContent.split("\n")[0])).toEqual(["当前问题：之后 1"]);
    expect(context.store.getState().composer.queuedSupplements).toEqual([]);
  });

  it("does nothing while an approval of the current student waits, or with nothing to send", async () => {
    const fixture = running("followup");
    const { workspace } = fixture.context.store.getState().product;
    patchSlice(fixture.context.store, "preferences", {
      pendingApproval: { workspaceId: workspace.id, studentId: workspace.currentStudentId } as never,
    });
    await send(fixture, "之后");
    expect(fixture.context.store.getState().composer.composerText).toBe("之后");
    patchSlice(fixture.context.store, "preferences", { pendingApproval: null });
    await send(fixture, "   ");
    expect(fixture.context.store.getState().composer.queuedSupplements).toEqual([]);
  });
});

describe("one burst of sends", () => {
  const request = "帮我做一份函数单元的复习计划";
  const userMessages = (fixture: Fixture) =>
    fixture.context.store.getState().product.messages.filter((message) => message.role === "user").map((message) => message.content);

  it("a second press before planning makes no second request, and the goal still waits", async () => {
    // The first press is held before its planner call, where the run status is still idle.
    let answerOffer!: (answered: boolean) => void;
    const offer = new Promise<boolean>((resolve) => (answerOffer = resolve));
    const fixture = controllerFixture({
      planner: () => plannerJson({ complexity: "multi_step" }),
      services: { answerScheduledTaskOffer: () => offer },
    });
    const { context } = fixture;
    patchSlice(context.store, "composer", { composerText: request });
    const first = submitComposer(context);
    const second = submitComposer(context);
    answerOffer(false);
    await Promise.all([first, second]);
    const { request: submitted, product } = context.store.getState();
    expect(plannerCalls(fixture)).toHaveLength(1);
    expect(userMessages(fixture)).toEqual([request]);
    expect(submitted.goalConfirmationTaskId).toBe(product.tasks[0]?.id);
    expect(submitted.submissionUnderWay).toBeNull();
  });

  it("a second press while planning is neither queued nor sent, and a stop gives the guard back", async () => {
    const fixture = controllerFixture({ planner: () => "hold" });
    const { context } = fixture;
    patchSlice(context.store, "composer", { composerText: request });
    const first = submitComposer(context);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(context.store.getState().runStatus).toBe("running");
    await submitComposer(context);
    expect(context.store.getState().composer.queuedSupplements).toEqual([]);
    // Something else typed meanwhile is still a follow-up of its own.
    await send(fixture, "再出三道练习题");
    expect(context.store.getState().composer.queuedSupplements.map((entry) => entry.content)).toEqual(["再出三道练习题"]);
    stopGeneration(context);
    await first;
    expect(context.store.getState().request.submissionUnderWay).toBeNull();
    expect(plannerCalls(fixture)).toHaveLength(1);
  });

  it("a submission that fails gives the guard back, so the next request is planned", async () => {
    const offers = [() => Promise.reject(new Error("提醒读取失败")), () => Promise.resolve(false)];
    const fixture = controllerFixture({ services: { answerScheduledTaskOffer: () => offers.shift()!() } });
    const { context } = fixture;
    patchSlice(context.store, "composer", { composerText: request });
    await expect(submitComposer(context)).rejects.toThrow("提醒读取失败");
    expect(context.store.getState().request.submissionUnderWay).toBeNull();
    await submitComposer(context);
    expect(plannerCalls(fixture)).toHaveLength(1);
    expect(userMessages(fixture)).toEqual([request]);
  });

  it("the queue waits while a request is being submitted", () => {
    const fixture = controllerFixture();
    const { context } = fixture;
    const supplement = { id: "supplement-1", content: "之后", textEvidence: [], imageEvidence: [], delivery: "followup" as const, messageAlreadyAppended: false, createdAt: "2026-12-14T08:00:00.000Z", studentId: context.store.getState().product.workspace.currentStudentId };
    patchSlice(context.store, "composer", { queuedSupplements: [supplement] });
    patchSlice(context.store, "request", { submissionUnderWay: { text: request, evidence: { textEvidence: [], imageEvidence: [] } } });
    drainNextSupplement(context);
    expect(context.store.getState().composer.queuedSupplements).toEqual([supplement]);
  });
});

describe("the composer's entry points", () => {
  it.each([
    ["a quarantined skill asks about its risks", (f: Fixture) => prefillSkillRequest(f.context, "external-a", "外部", true), "open-analysis", "请说明 Skill：external-a 的风险，我再决定是否强制安装。"],
    ["a skill is asked for by name", (f: Fixture) => prefillSkillRequest(f.context, "family-1", "错题整理法"), "open-analysis", "请使用“错题整理法”帮我处理："],
    ["a schedule starts with its prompt", (f: Fixture) => prefillScheduleRequest(f.context), "scheduled-task", "帮我安排："],
  ])("%s in a fresh task", (_case, enter, skillId, text) => {
    const fixture = controllerFixture();
    patchSlice(fixture.context.store, "request", { preparedRun: { ...emptyPreparedRun, taskId: "task-old" } });
    enter(fixture);
    const { navigation, composer, request } = fixture.context.store.getState();
    expect([navigation.composerSkillId, navigation.freshTask, composer.composerText]).toEqual([skillId, true, text]);
    expect(request.preparedRun).toEqual(emptyPreparedRun);
  });

  it("asking an expert makes it the active and companion expert with its starter prompt", () => {
    const fixture = controllerFixture();
    const expert = expertProfileList[1]!;
    askExpert(fixture.context, expert);
    const { composer, navigation, preferences } = fixture.context.store.getState();
    expect([composer.activeExpertId, composer.composerText, navigation.composerSkillId]).toEqual([
      expert.id,
      expert.starterPrompt,
      expert.primarySkillId,
    ]);
    expect(preferences.appearanceSettings.companionExpertId).toBe(expert.id);
  });

  it.each([
    ["keeps a written composer", "还没发完", "open-analysis", "expert-x", ["还没发完", "open-analysis", "expert-x"]],
    ["resets a blank one", "  ", "open-analysis", "expert-x", ["", "immediate-learning", null]],
  ])("a fresh task that preserves the composer %s", (_case, text, skillId, expertId, expected) => {
    const fixture = controllerFixture();
    patchSlice(fixture.context.store, "composer", { composerText: text, activeExpertId: expertId });
    patchSlice(fixture.context.store, "navigation", { composerSkillId: skillId });
    startFreshTask(fixture.context, "immediate-learning", { preserveComposer: true });
    const { composer, navigation } = fixture.context.store.getState();
    expect([composer.composerText, navigation.composerSkillId, composer.activeExpertId]).toEqual(expected);
  });
});

describe("pending attachments", () => {
  it("removes one by evidence id from either list, and clears both at once", () => {
    const { context } = controllerFixture();
    const second = { ...note, evidence: { ...note.evidence, id: "evidence-2" } };
    const picture = { ...note, evidence: { ...note.evidence, id: "image-1", kind: "image" } } as unknown as ImageAttachment;
    patchSlice(context.store, "composer", { attachedTextEvidence: [note, second], attachedImageEvidence: [picture] });
    removePendingAttachment(context, "image-1");
    removePendingAttachment(context, "evidence-1");
    const { composer } = context.store.getState();
    expect(composer.attachedTextEvidence.map((item) => item.evidence.id)).toEqual(["evidence-2"]);
    expect(composer.attachedImageEvidence).toEqual([]);
    clearPendingAttachments(context);
    expect(context.store.getState().composer.attachedTextEvidence).toEqual([]);
  });
});
