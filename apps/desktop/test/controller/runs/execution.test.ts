import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ModelRequest } from "@quorvellin/contracts";
import { applyStartRule, startKeyOf } from "../../../src/controller/runs/execution";
import { retryWithUpgradedPlan } from "../../../src/controller/runs/recovery";
import { confirmTaskGoal, adjustTaskGoal, stopGeneration, submitPrompt } from "../../../src/controller/requests/submission";
import type { TextAttachment } from "../../../src/rules/media/evidenceAttachments";
import { emptyPreparedRun } from "../../../src/store/controllerState";
import { patchSlice } from "../../../src/store/store";
import { immediate, json } from "../../support/resultFixtures";
import { addObservation, answer, completed, failed, mainRunId, runFixture, submitAndRun, text, toolRequest, usage } from "../../support/runHarness";
import type { RunFixture } from "../../support/runHarness";

const saved = vi.hoisted(() => ({ calls: [] as string[], answer: true }));
vi.mock("../../../src/controller/results/artifacts", () => ({
  saveRunResult: async (_context: unknown, request: { plan: { runId: string } }) => {
    saved.calls.push(request.plan.runId);
    return saved.answer;
  },
}));
beforeEach(() => {
  saved.calls = [];
  saved.answer = true;
});

/** A valid immediate-learning answer citing the run's own note. */
const goodAnswer = (request: ModelRequest) => json(immediate({ sourceIds: [`note-${request.runId}`] }));
const confirmed = json({ decision: "confirmed", findings: ["结论正确"] });
const ledger = (fixture: RunFixture) => fixture.commands("start_model_run", "finish_model_run").map((call) => {
  const args = (call.args as { request: Record<string, unknown> }).request;
  return `${call.name === "start_model_run" ? "start" : "finish"} ${String(args.runId).replace(/-[0-9a-f-]{36}$/, "").replace(/[0-9a-f-]{36}/, "X")} ${String(args.status ?? args.attempt)}${args.errorCode === undefined ? "" : ` ${String(args.errorCode)}`}`;
});
const finishOf = (fixture: RunFixture, runId: string) =>
  fixture.commands("finish_model_run").map((call) => (call.args as { request: Record<string, unknown> }).request).find((request) => request.runId === runId);
const state = (fixture: RunFixture) => fixture.context.store.getState();

describe("the start rule", () => {
  it("forms a key only for a ready run whose goal is not waiting", () => {
    const plan = { runId: "run-1" } as never;
    const ready = { ...emptyPreparedRun, plan, taskId: "t1", attempt: 2, disclosure: {} as never };
    expect(startKeyOf(ready, null)).toBe("run-1:2");
    expect(startKeyOf(ready, "t1")).toBeNull();
    expect(startKeyOf({ ...ready, disclosure: null }, null)).toBeNull();
    expect(startKeyOf({ ...ready, taskId: null }, null)).toBeNull();
  });

  it("starts a key once however often it is evaluated, and a held goal only after confirmation", async () => {
    const fixture = runFixture({ scripts: { "run-": answer("x"), "review-": answer(confirmed) } });
    const { context } = fixture;
    await (await import("../../../src/controller/requests/submission")).submitPrompt(context, "讲讲二次函数");
    const taskId = state(fixture).request.preparedRun.taskId;
    patchSlice(context.store, "request", { goalConfirmationTaskId: taskId });
    expect(applyStartRule(context)).toBeUndefined();
    confirmTaskGoal(context);
    const first = applyStartRule(context);
    expect(applyStartRule(context)).toBeUndefined();
    await first;
    expect(fixture.registry.runIds().filter((id) => /^run-(?!planner)/.test(id))).toHaveLength(1);
  });

  it("never starts a run whose goal was adjusted instead", async () => {
    const fixture = runFixture();
    const { context } = fixture;
    await (await import("../../../src/controller/requests/submission")).submitPrompt(context, "讲讲二次函数");
    const taskId = state(fixture).request.preparedRun.taskId!;
    patchSlice(context.store, "request", { goalConfirmationTaskId: taskId });
    adjustTaskGoal(context);
    expect(applyStartRule(context)).toBeUndefined();
    expect(state(fixture).product.tasks.find((task) => task.id === taskId)?.status).toBe("cancelled");
  });
});

describe("a request that completes", () => {
  it("sends the back-end commands in order and closes the main run with the whole request's usage", async () => {
    const fixture = runFixture({
      scripts: {
        "run-": (request) => [usage(100, 50, 0.01), text(goodAnswer(request)), completed],
        "review-": answer(confirmed, usage(10, 5, 0.002)),
      },
    });
    await submitAndRun(fixture);
    const runId = mainRunId(fixture);
    expect(fixture.sequence("record_agent_audit_event", "persist_product_state")).toEqual([
      "start_model_run",
      "start_model_run",
      "finish_model_run",
      "load_product_state",
      "finish_model_run",
    ]);
    expect(ledger(fixture)).toEqual(["start run 1", "start review 1", "finish review completed", "finish run completed"]);
    expect(saved.calls).toEqual([runId]);
    const closing = finishOf(fixture, runId)!;
    expect(closing).toMatchObject({ status: "completed", inputTokens: 110, outputTokens: 55, costStatus: "calculated" });
    expect(closing.costCny).toBeCloseTo(0.012);
    expect(JSON.parse(String(closing.resumePayloadJson))).toMatchObject({ taskId: state(fixture).request.preparedRun.taskId });

    const after = state(fixture);
    expect(after.runStatus).toBe("completed");
    expect(after.result.resultReady).toBe(true);
    expect(after.request.answerText).toBe(goodAnswer({ runId } as ModelRequest));
    expect(after.request.preparedRun.plan).toBeNull();
    expect(after.request.runActivities.every((activity) => activity.status === "completed")).toBe(true);
    expect(after.product.messages.filter((message) => message.id === `message-${runId}-assistant`)).toHaveLength(1);
    expect(after.product.tasks.find((task) => task.id === after.request.preparedRun.taskId)?.status).toBe("awaiting_confirmation");
    expect(fixture.context.session.runAbortController).toBeNull();
  });

  it("leaves costCny out once any part of the request is unpriced", async () => {
    const fixture = runFixture({
      scripts: {
        "run-": (request) => [usage(100, 50, 0.01), text(goodAnswer(request)), completed],
        "review-": answer(confirmed, usage(10, 5, null)),
      },
    });
    await submitAndRun(fixture);
    const closing = finishOf(fixture, mainRunId(fixture))!;
    expect(closing).toMatchObject({ inputTokens: 110, outputTokens: 55, costStatus: "pricing_unverified" });
    expect(closing).not.toHaveProperty("costCny");
  });

  it("records nothing and still completes in the browser preview", async () => {
    const fixture = runFixture({ shell: false, scripts: { "run-": (request) => answer(goodAnswer(request)), "review-": answer(confirmed) } });
    await submitAndRun(fixture);
    expect(fixture.calls).toEqual([]);
    expect(state(fixture).runStatus).toBe("completed");
  });
});

describe("failures of the agent loop", () => {
  const taskStatus = (fixture: RunFixture) => {
    const { product, request } = state(fixture);
    return product.tasks.find((task) => task.id === request.preparedRun.taskId)?.status;
  };

  it.each([
    ["http_503 before any text offers one retry", [failed("http_503", "模型服务暂时不可用")], "failed", "http_503", true, "模型服务暂时不可用"],
    [
      "http_503 after a tool request offers none",
      [[toolRequest("capability.search", { query: "函数" }), completed], [failed("http_503", "模型服务暂时不可用")]],
      "failed",
      "http_503",
      false,
      "模型服务暂时不可用",
    ],
    ["a refused request's technical message shows the fallback without the button", [failed("http_400", "bad request")], "failed", "http_400", false, "这次处理没有完成。"],
    [
      "the tool round limit shows the fallback and offers the retry it asks for",
      [[toolRequest("capability.search", { query: "函数" }), completed], [failed("tool_round_limit", "The model exceeded the maximum number of tool rounds.")]],
      "failed",
      "tool_round_limit",
      true,
      "这次处理没有完成，请重新处理。",
    ],
    [
      "an undeclared tool shows the structure text and offers the retry it asks for",
      [toolRequest("shell.run", {}), completed],
      "failed",
      "skill_tool_denied",
      true,
      "这次回答的结构不完整，澄栎已自动整理但仍未通过核对。请点击“重新处理”，不需要重新描述问题。",
    ],
  ])("%s", async (_name, events, status, code, retry, notice) => {
    const fixture = runFixture({ scripts: { "run-": events } });
    await submitAndRun(fixture);
    const closing = finishOf(fixture, mainRunId(fixture))!;
    expect(closing).toMatchObject({ status, errorCode: code });
    expect(state(fixture).runStatus).toBe(status);
    expect(state(fixture).request.runNotice).toBe(notice);
    expect(taskStatus(fixture)).toBe(status);
    expect(state(fixture).request.preparedRun.upgradePlan !== null).toBe(retry);
    expect(state(fixture).request.preparedRun.attempt).toBe(1);
  });

  it("a stop during the loop closes the run as cancelled", async () => {
    const fixture = runFixture({ scripts: { "run-": ["hold"] } });
    await (await import("../../../src/controller/requests/submission")).submitPrompt(fixture.context, "讲讲二次函数");
    const running = applyStartRule(fixture.context);
    await vi.waitFor(() => expect(fixture.registry.runIds().some((id) => /^run-(?!planner)/.test(id))).toBe(true));
    stopGeneration(fixture.context);
    await running;
    expect(finishOf(fixture, mainRunId(fixture))).toMatchObject({ status: "cancelled", errorCode: "cancelled" });
    expect(state(fixture).runStatus).toBe("cancelled");
    expect(taskStatus(fixture)).toBe("cancelled");
  });

  it("an approval wait leaves the main row open; an approval_required nobody raised is an ordinary failure", async () => {
    const waiting = runFixture({
      consent: true,
      scripts: { "run-": [toolRequest("memory.delete", { observationId: "memory-1" }), completed] },
    });
    addObservation(waiting);
    await submitAndRun(waiting, "确认删除这条记录");
    expect(finishOf(waiting, mainRunId(waiting))).toBeUndefined();
    expect(state(waiting).runStatus).toBe("waiting");
    expect(taskStatus(waiting)).toBe("awaiting_confirmation");
    expect(state(waiting).preferences.pendingApproval).toMatchObject({ toolName: "memory.delete", runId: mainRunId(waiting) });
    expect(state(waiting).approval.approvalTaskId).toBe(state(waiting).request.preparedRun.taskId);

    const ordinary = runFixture({ scripts: { "run-": [failed("approval_required", "需要确认")] } });
    await submitAndRun(ordinary);
    expect(finishOf(ordinary, mainRunId(ordinary))).toMatchObject({ status: "failed", errorCode: "approval_required" });
  });

  it("a second undeclared tool offers nothing more and no longer points at the button", async () => {
    const fixture = runFixture({ scripts: { "run-": [toolRequest("shell.run", {}), completed] } });
    await submitAndRun(fixture);
    expect(state(fixture).request.preparedRun.upgradePlan).not.toBeNull();
    retryWithUpgradedPlan(fixture.context);
    await applyStartRule(fixture.context);
    expect(ledger(fixture).filter((row) => row.startsWith("finish run"))).toEqual(["finish run failed skill_tool_denied", "finish run failed skill_tool_denied"]);
    expect(state(fixture).request.preparedRun.attempt).toBe(2);
    expect(state(fixture).request.preparedRun.upgradePlan).toBeNull();
    expect(state(fixture).request.runNotice).toBe("这次回答的结构不完整，澄栎已自动整理但仍未通过核对。");
  });

  it("a run that failed after it was recorded offers the retry its fallback asks for", async () => {
    let finishes = 0;
    const fixture = runFixture({
      commands: { finish_model_run: () => (finishes++ === 0 ? Promise.reject(new Error("ledger unavailable")) : Promise.resolve(null)) },
      scripts: { "run-": [failed("http_503")] },
    });
    await submitAndRun(fixture);
    expect(ledger(fixture).filter((row) => row.startsWith("finish run"))).toEqual(["finish run failed http_503", "finish run failed runtime_exception"]);
    expect(state(fixture).request.runNotice).toBe("这次处理没有完成，请重新处理。");
    expect(state(fixture).request.preparedRun.upgradePlan).not.toBeNull();
  });

  it("a failed opening of the main run takes the general path without closing anything", async () => {
    const fixture = runFixture({
      commands: { start_model_run: () => Promise.reject(new Error("账本暂时不可用")) },
      scripts: { "run-": answer("x") },
    });
    await submitAndRun(fixture);
    expect(fixture.commands("finish_model_run")).toEqual([]);
    expect(state(fixture).runStatus).toBe("failed");
    expect(state(fixture).request.runNotice).toBe("账本暂时不可用");
    expect(state(fixture).request.preparedRun.upgradePlan).toBeNull();
    expect(taskStatus(fixture)).toBe("failed");
  });
});

describe("a switch to the student a run was prepared for", () => {
  it("keeps that prepared run, so the start rule still starts it; another student's run is discarded", async () => {
    const { studentChanged } = await import("../../../src/controller/workspace/students");
    const fixture = runFixture();
    const { context } = fixture;
    const at = "2026-12-14T08:00:00.000Z";
    const { workspace } = state(fixture).product;
    context.dispatch({
      type: "studentAdded",
      student: { id: "student-2", workspaceId: workspace.id, displayName: "孩子2", grade: "高中", createdAt: at, updatedAt: at },
      conversation: { id: "conversation-2", workspaceId: workspace.id, studentId: "student-2", kind: "primary", title: "孩子2的持续对话", createdAt: at, updatedAt: at },
    });
    const plan = { runId: "run-resumed", scope: { workspaceId: workspace.id, studentId: "student-2" } } as never;
    const prepared = { ...emptyPreparedRun, plan, taskId: "task-2", attempt: 2, disclosure: {} as never };
    patchSlice(context.store, "request", { preparedRun: prepared });
    context.dispatch({ type: "studentSwitched", studentId: "student-2" });
    studentChanged(context);
    expect(state(fixture).request.preparedRun).toBe(prepared);

    context.dispatch({ type: "studentSwitched", studentId: workspace.currentStudentId });
    studentChanged(context);
    expect(state(fixture).request.preparedRun.plan).toBeNull();
  });
});

describe("the start of a run and the composer", () => {
  const note = (id: string): TextAttachment => ({
    evidence: { id, displayName: `${id}.txt`, kind: "document", immutable: true, contentRef: id },
    text: "第 3 题",
    sha256: "0".repeat(64),
    byteLength: 10,
    importedAt: "2026-12-14T08:00:00.000Z",
  });
  const sent = note("evidence-sent");
  const added = note("evidence-added");
  const request = "讲讲二次函数";

  it.each<[string, { text: string; notes: TextAttachment[] }, { text: string; notes: TextAttachment[] }]>([
    ["holds the request unchanged", { text: ` ${request} `, notes: [sent] }, { text: "", notes: [] }],
    ["holds another text typed since", { text: "再讲讲顶点", notes: [sent] }, { text: "再讲讲顶点", notes: [] }],
    ["holds the request and an attachment added since", { text: request, notes: [sent, added] }, { text: "", notes: [added] }],
    ["holds the text with its attachment taken off", { text: request, notes: [] }, { text: "", notes: [] }],
  ])("takes out only the request it starts when the composer %s", async (_case, since, left) => {
    const fixture = runFixture({ scripts: { "run-": answer("x"), "review-": answer(confirmed) } });
    const { context } = fixture;
    patchSlice(context.store, "composer", { composerText: request, attachedTextEvidence: [sent] });
    await submitPrompt(context, request);
    patchSlice(context.store, "composer", { composerText: since.text, attachedTextEvidence: since.notes });
    await applyStartRule(context);
    expect(mainRunId(fixture)).not.toBe("");
    const { composer } = state(fixture);
    expect([composer.composerText, composer.attachedTextEvidence]).toEqual([left.text, left.notes]);
  });

  it("leaves the composer alone for a request that brought its own text and attachments", async () => {
    const fixture = runFixture({ scripts: { "run-": answer("x"), "review-": answer(confirmed) } });
    const { context } = fixture;
    patchSlice(context.store, "composer", { composerText: request, attachedTextEvidence: [sent] });
    // A WeChat command or a queued follow-up: never what the composer holds, even when it reads the same.
    await submitPrompt(context, request, { textEvidence: [added], imageEvidence: [] });
    await applyStartRule(context);
    expect(mainRunId(fixture)).not.toBe("");
    const { composer } = state(fixture);
    expect([composer.composerText, composer.attachedTextEvidence]).toEqual([request, [sent]]);
  });
});
