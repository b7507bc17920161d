import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ModelRequest } from "@quorvellin/contracts";
import { applyStartRule } from "../../../src/controller/runs/execution";
import { stopGeneration, submitPrompt } from "../../../src/controller/requests/submission";
import { patchSlice, setSlice } from "../../../src/store/store";
import { artifact, immediate, json } from "../../support/resultFixtures";
import { addObservation, answer, completed, failed, mainRunId, runFixture, submitAndRun, text, toolRequest, usage } from "../../support/runHarness";

const at = "2026-12-14T08:00:00.000Z";
import type { RunFixture, RunFixtureOptions } from "../../support/runHarness";

const saved = vi.hoisted(() => ({ calls: [] as string[], answer: true }));
vi.mock("../../../src/controller/results/artifacts", () => ({
  saveRunResult: async (_context: unknown, request: { plan: { runId: string } }) => (saved.calls.push(request.plan.runId), saved.answer),
}));
beforeEach(() => {
  saved.calls = [];
  saved.answer = true;
});

const goodAnswer = (runId: string) => json(immediate({ sourceIds: [`note-${runId}`] }));
/** The main run id a review or repair request works for, read from its prompt. */
const mainIdIn = (request: ModelRequest) => /note-(run-[0-9a-f-]{36})/.exec(request.userContent)?.[1] ?? "";
const confirmed = json({ decision: "confirmed", findings: ["结论正确"] });
const state = (fixture: RunFixture) => fixture.context.store.getState();
const finishes = (fixture: RunFixture) =>
  fixture.commands("finish_model_run").map((call) => (call.args as { request: Record<string, unknown> }).request);
const rows = (fixture: RunFixture) =>
  finishes(fixture).map((row) => `${String(row.runId).split("-")[0]} ${String(row.status)} ${String(row.errorCode ?? "")}`.trim());
const taskStatus = (fixture: RunFixture) => {
  const { product, request } = state(fixture);
  return product.tasks.find((task) => task.id === request.preparedRun.taskId)?.status;
};

async function run(options: RunFixtureOptions): Promise<RunFixture> {
  const fixture = runFixture(options);
  await submitAndRun(fixture);
  return fixture;
}

describe("verification", () => {
  it("repairs a broken answer under exactly one ledger row, its second request unrecorded, and adds its usage", async () => {
    const fixture = await run({
      scripts: {
        "run-": answer("这不是 JSON", usage(100, 10, 0.01)),
        "repair-": [answer("仍然不是"), (request) => answer(goodAnswer(mainIdIn(request)), usage(5, 5, 0.001))],
        "review-": answer(confirmed),
      },
    });
    expect(fixture.registry.runIds().filter((id) => id.startsWith("repair-"))).toHaveLength(2);
    expect(fixture.commands("start_model_run").filter((call) => JSON.stringify(call.args).includes('"repair-'))).toHaveLength(1);
    expect(rows(fixture)).toEqual(["repair completed", "review completed", "run completed"]);
    expect(finishes(fixture).at(-1)).toMatchObject({ inputTokens: 105, outputTokens: 15 });
    expect(state(fixture).request.answerText).toBe(goodAnswer(mainRunId(fixture)));
  });

  it("a corrected review replaces the shown answer before completion", async () => {
    const corrected = (request: ModelRequest) => {
      const runId = mainIdIn(request);
      return answer(json({ decision: "corrected", findings: ["顶点坐标算错"], reviewedOutput: immediate({ sourceIds: [`note-${runId}`], knowledgePoint: "配方" }) }));
    };
    const fixture = await run({ scripts: { "run-": (request) => answer(goodAnswer(request.runId)), "review-": corrected } });
    expect(JSON.parse(state(fixture).request.answerText)).toMatchObject({ knowledgePoint: "配方" });
    expect(state(fixture).runStatus).toBe("completed");
  });

  it.each([
    [
      "the repair fails",
      { "run-": answer("坏的"), "repair-": answer("还是坏的") },
      ["repair failed structured_output_repair_failed", "run failed skill_output_invalid"],
      "这次回答的结构不完整，澄栎已自动整理但仍未通过核对。请点击“重新处理”，不需要重新描述问题。",
    ],
    [
      "the review fails",
      { "run-": (request: ModelRequest) => answer(goodAnswer(request.runId)), "review-": [failed("http_500", "复核服务暂时不可用")] },
      ["review failed independent_review_failed", "run failed skill_output_invalid"],
      "这次回答尚未完成核对，请点击“重新处理”，不需要重新描述问题。",
    ],
  ])("%s: the auxiliary row and the main run fail, a retry is offered", async (_name, scripts, expected, notice) => {
    const fixture = await run({ scripts });
    expect(rows(fixture)).toEqual(expected);
    expect(state(fixture).runStatus).toBe("failed");
    expect(state(fixture).request.runNotice).toBe(notice);
    expect(taskStatus(fixture)).toBe("failed");
    expect(state(fixture).request.preparedRun.upgradePlan).not.toBeNull();
  });

  it("a stop during the review cancels the review row and shows the stop", async () => {
    const fixture = runFixture({ scripts: { "run-": (request) => answer(goodAnswer(request.runId)), "review-": ["hold"] } });
    await submitPrompt(fixture.context, "帮我理解二次函数的顶点");
    const running = applyStartRule(fixture.context);
    await vi.waitFor(() => expect(fixture.registry.runIds().some((id) => id.startsWith("review-"))).toBe(true));
    stopGeneration(fixture.context);
    await running;
    expect(rows(fixture)).toEqual(["review cancelled cancelled", "run failed skill_output_invalid"]);
    expect(state(fixture).request.runNotice).toBe("本次任务已停止");
  });
});

describe("completion", () => {
  const good = { "run-": (request: ModelRequest) => answer(goodAnswer(request.runId)), "review-": answer(confirmed) };

  it.each([
    ["the artifact cannot be saved", { save: false }, "这次处理没有完成，请重新处理。"],
    ["the fresh load answers nothing", { commands: { load_product_state: () => null } }, "本地完成状态读取失败"],
    ["persisting fails", { commands: { persist_product_state: () => Promise.reject(new Error("磁盘已满")) } }, "磁盘已满"],
  ])("%s: the main run fails and the state stays as it was", async (_name, setup, notice) => {
    saved.answer = !("save" in setup);
    const fixture = await run({ scripts: good, ...("commands" in setup ? { commands: setup.commands } : {}) });
    expect(rows(fixture).at(-1)).toBe("run failed skill_output_invalid");
    expect(state(fixture).request.runNotice).toBe(notice);
    expect(state(fixture).product.messages.some((message) => message.role === "assistant")).toBe(false);
  });

  it("after a memory tool changed an observation: no artifact, no candidates, task completed, inspector closed", async () => {
    const fixture = runFixture({
      scripts: {
        "run-": [[toolRequest("memory.update", { observationId: "memory-1", action: "confirm" }), completed], (request) => answer(goodAnswer(request.runId))],
        "review-": answer(confirmed),
      },
    });
    addObservation(fixture);
    await submitAndRun(fixture);
    expect(saved.calls).toEqual([]);
    expect(state(fixture).product.memoryObservations.map((observation) => observation.verificationStatus)).toEqual(["confirmed"]);
    expect(taskStatus(fixture)).toBe("completed");
    expect(state(fixture).navigation.inspectorOpen).toBe(false);
    expect(state(fixture).result.resultReady).toBe(true);
  });

  it("a persisted result whose closing failed keeps its row open and its task status", async () => {
    const fixture = await run({
      scripts: good,
      commands: {
        finish_model_run: (args) => {
          const { request } = args as { request: { runId: string; status: string } };
          return request.runId.startsWith("run-") ? Promise.reject(new Error("账本忙")) : null;
        },
      },
    });
    expect(finishes(fixture).filter((row) => String(row.runId).startsWith("run-"))).toHaveLength(1);
    expect(state(fixture).request.runNotice).toBe("结果已经安全保存；运行状态将在下次启动时自动恢复。");
    expect(state(fixture).runStatus).toBe("failed");
    expect(taskStatus(fixture)).toBe("awaiting_confirmation");
    expect(state(fixture).request.preparedRun.upgradePlan).toBeNull();
  });

  it("a resumed run completes from the artifact it saved before the interruption, without a model request", async () => {
    const fixture = runFixture({ scripts: { "run-": ["hold"] } });
    const { context } = fixture;
    await submitPrompt(context, "帮我理解二次函数的顶点");
    const { plan, taskId } = state(fixture).request.preparedRun;
    const runId = plan!.runId;
    const { workspace } = state(fixture).product;
    setSlice(context.store, "product", {
      ...state(fixture).product,
      artifacts: [
        artifact({
          id: `artifact-${runId}`,
          taskId: taskId!,
          workspaceId: workspace.id,
          studentId: workspace.currentStudentId,
          content: { ...artifact().content!, body: goodAnswer(runId), sourceIds: [`note-${runId}`] },
        }),
      ],
    });
    patchSlice(context.store, "recovery", {
      recoverableRuns: [{ runId, workspaceId: workspace.id, studentId: workspace.currentStudentId } as never],
    });
    await applyStartRule(context);
    expect(fixture.registry.runIds().filter((id) => !id.startsWith("run-planner-"))).toEqual([]);
    expect(saved.calls).toEqual([]);
    expect(rows(fixture)).toEqual(["run completed"]);
    expect(state(fixture).recovery.recoverableRuns).toEqual([]);
    expect(state(fixture).request.answerText).toBe(goodAnswer(runId));
  });

  it("re-applies what was dispatched while the completed state was being written", async () => {
    const fixture = runFixture({ scripts: good });
    let release: () => void = () => undefined;
    const holdPersist = new Promise<null>((resolve) => (release = () => resolve(null)));
    const { context } = fixture;
    const persisted: unknown[] = [];
    fixture.context.backEnd.commands.persistProductState = (snapshot) => (persisted.push(snapshot), holdPersist);
    await submitPrompt(context, "帮我理解二次函数的顶点");
    const running = applyStartRule(context);
    await vi.waitFor(() => expect(persisted).toHaveLength(1));
    const { workspace } = state(fixture).product;
    const task = { id: "task-meanwhile", workspaceId: workspace.id, studentId: workspace.currentStudentId, title: "同时记下的任务", status: "draft" as const, skillId: "open-analysis" as const, createdAt: at, updatedAt: at };
    context.dispatch({ type: "taskCreated", task });
    release();
    await running;
    expect(state(fixture).product.tasks.map((entry) => entry.id)).toContain("task-meanwhile");
    expect(state(fixture).product.messages.some((message) => message.role === "assistant")).toBe(true);
  });
});

describe("consultations", () => {
  const withAdvisors = (fixture: RunFixture) => {
    const { preparedRun } = state(fixture).request;
    patchSlice(fixture.context.store, "request", {
      preparedRun: {
        ...preparedRun,
        expertRoute: { source: "manual", leadExpertId: "math-explanation", advisorExpertIds: ["mistake-review", "learning-method"], confidence: "high", reason: "" },
      },
    });
  };
  const good = { "run-": (request: ModelRequest) => answer(goodAnswer(request.runId), usage(100, 10, 0.01)), "review-": answer(confirmed) };

  it("adds each advisor's usage to the main run and merges the advice", async () => {
    const fixture = runFixture({ scripts: { ...good, "consult-": answer("先画图再配方。", usage(20, 4, 0.002)) } });
    await submitPrompt(fixture.context, "帮我理解二次函数的顶点");
    withAdvisors(fixture);
    await applyStartRule(fixture.context);
    const runId = mainRunId(fixture);
    expect(rows(fixture).slice(0, 2)).toEqual(["consult completed", "consult completed"]);
    expect(finishes(fixture).at(-1)).toMatchObject({ runId, inputTokens: 140, outputTokens: 18 });
    expect(state(fixture).request.consultationStatus).toBe("ready");
    const main = fixture.registry.requests.find((request) => request.runId === runId)!;
    expect(main.userContent).toContain("先画图再配方。");
    const audits = fixture.commands("record_agent_audit_event").map((call) => (call.args as { request: { eventType: string } }).request.eventType);
    expect(audits.filter((type) => type.startsWith("specialist_"))).toEqual([
      "specialist_started",
      "specialist_completed",
      "specialist_started",
      "specialist_completed",
    ]);
  });

  it("repeated consultation ids the ledger refuses fail without model requests; the run goes on", async () => {
    const fixture = runFixture({
      scripts: good,
      commands: {
        start_model_run: (args) => {
          const { request } = args as { request: { runId: string } };
          return request.runId.startsWith("consult-") ? Promise.reject(new Error("run already exists")) : null;
        },
      },
    });
    await submitPrompt(fixture.context, "帮我理解二次函数的顶点");
    withAdvisors(fixture);
    await applyStartRule(fixture.context);
    expect(fixture.registry.runIds().some((id) => id.startsWith("consult-"))).toBe(false);
    expect(state(fixture).request.consultationStatus).toBe("partial");
    const model = state(fixture).request.runActivities.find((activity) => activity.kind === "model");
    expect(model?.detail).toBe("专家会诊暂未返回可用建议，已由主专家继续处理。");
    expect(state(fixture).runStatus).toBe("completed");
  });

  it("a stop during a consultation cancels it, records nothing of the main run and fails", async () => {
    const fixture = runFixture({ scripts: { ...good, "consult-": ["hold"] } });
    await submitPrompt(fixture.context, "帮我理解二次函数的顶点");
    withAdvisors(fixture);
    const running = applyStartRule(fixture.context);
    await vi.waitFor(() => expect(fixture.registry.runIds().some((id) => id.startsWith("consult-"))).toBe(true));
    stopGeneration(fixture.context);
    await running;
    expect(rows(fixture)).toEqual(["consult cancelled cancelled"]);
    expect(fixture.commands("start_model_run")).toHaveLength(1);
    expect(state(fixture).runStatus).toBe("failed");
    expect(taskStatus(fixture)).toBe("failed");
  });
});

describe("text as it streams", () => {
  it("shows the answer and ends the run's abort controller", async () => {
    const fixture = await run({
      scripts: { "run-": (request) => [text(goodAnswer(request.runId).slice(0, 10)), text(goodAnswer(request.runId).slice(10)), completed], "review-": answer(confirmed) },
    });
    expect(state(fixture).request.answerText).toBe(goodAnswer(mainRunId(fixture)));
    expect(fixture.context.session.runAbortController).toBeNull();
  });
});
