import { describe, expect, it } from "vitest";
import type { InstalledSkillRecord, ModelRequest, ModelStreamEvent, TaskRecord } from "@quorvellin/contracts";
import type { ProductState } from "@quorvellin/domain";
import {
  archiveFinishedTasks,
  copyShownAnswer,
  exportAnswerDocx,
  exportTechnicalSummary,
  rateResult,
  restoreArchivedTasks,
  watchShownAnswerForCopy,
} from "../../../src/controller/results/feedback";
import { patchSlice, setSlice } from "../../../src/store/store";
import { controllerFixture } from "../controllerFixture";
import type { Fixture } from "../controllerFixture";
import { artifact, immediate, json, plan, productState as bareState } from "../../support/resultFixtures";

/** Task t1 is about the student's homework; each student has a primary conversation. */
function productState(extra: Partial<ProductState> = {}): ProductState {
  const { conversations, tasks } = bareState();
  const [first] = conversations;
  return bareState({
    conversations: [first!, { ...first!, id: "conversation-s2", studentId: "s2" }],
    tasks: [{ ...tasks[0]!, title: "孩子的数学作业：二次函数顶点怎么求" }],
    ...extra,
  });
}

const familySkill = (extra: Partial<InstalledSkillRecord> = {}): InstalledSkillRecord => ({
  id: "family-a",
  source: "family_private",
  displayName: "配方三步",
  description: "家庭方法",
  version: "1.0.9",
  status: "enabled",
  instructions: "先配方，再读顶点。",
  riskFindings: [],
  workspaceId: "w",
  studentId: "s1",
  createdAt: "2026-03-01T08:00:00.000Z",
  updatedAt: "2026-03-01T08:00:00.000Z",
  ...extra,
});

/** A model that answers every request with `text` and a priced usage report, or fails. */
function model(fixture: Fixture, answer: string | { failed: string }) {
  const requests: ModelRequest[] = [];
  fixture.context.modelRegistry = {
    run(request: ModelRequest): AsyncIterable<ModelStreamEvent> {
      requests.push(request);
      return (async function* (): AsyncGenerator<ModelStreamEvent> {
        if (typeof answer !== "string") {
          yield { type: "text_delta", text: "{\"decision\"" };
          yield { type: "failed", code: "http_503", message: answer.failed };
          return;
        }
        yield { type: "text_delta", text: answer };
        yield { type: "usage", inputTokens: 120, outputTokens: 30, costCny: 0.01, costStatus: "calculated" };
        yield { type: "completed" };
      })();
    },
  };
  return requests;
}

function setUp(options: { shell?: boolean; product?: ProductState; commands?: Record<string, (args: unknown) => unknown> } = {}) {
  const fixture = controllerFixture({ shell: options.shell ?? true, commands: options.commands });
  const { store } = fixture.context;
  setSlice(store, "product", options.product ?? productState());
  patchSlice(store, "request", { answerText: json(immediate()) });
  patchSlice(store, "result", { resultReady: true, completedPlan: plan("immediate-learning", { runId: "run-9" }) });
  return fixture;
}

const requestOf = (fixture: Fixture, name: string) =>
  fixture.calls.filter((call) => call.name === name).map((call) => (call.args as { request: Record<string, unknown> }).request);
const result = (fixture: Fixture) => fixture.context.store.getState().result;
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("rating a result", () => {
  it("helpful, twice, runs one family-skill run that raises the skill's version as a number", async () => {
    const fixture = setUp({ product: productState({ installedSkills: [familySkill()] }) });
    const requests = model(fixture, json({ decision: "update", skillId: "family-a", displayName: "配方读顶点", instructions: "先配方。", reason: "可复用" }));

    rateResult(fixture.context, "helpful");
    rateResult(fixture.context, "helpful");
    await settle();

    expect(result(fixture).resultFeedbackStatus).toBe("helpful");
    expect(requests).toHaveLength(1);
    const runId = requests[0]!.runId;
    expect(runId).toMatch(/^run-family-skill-/u);
    expect(requestOf(fixture, "start_model_run")).toEqual([
      expect.objectContaining({ runId, skillId: "family-private-skill-curation", attempt: 1, workspaceId: "w", studentId: "s1" }),
    ]);
    expect(requestOf(fixture, "finish_model_run")).toEqual([
      expect.objectContaining({ runId, status: "completed", inputTokens: 120, outputTokens: 30, costCny: 0.01, costStatus: "calculated" }),
    ]);
    expect(fixture.context.store.getState().product.installedSkills).toEqual([
      expect.objectContaining({ id: "family-a", displayName: "配方读顶点", version: "1.0.10" }),
    ]);
  });

  it("not solved starts no run, and a second rating changes nothing", async () => {
    const fixture = setUp();
    const requests = model(fixture, json({ decision: "none", reason: "无" }));
    rateResult(fixture.context, "not_solved");
    rateResult(fixture.context, "helpful");
    await settle();
    expect(result(fixture).resultFeedbackStatus).toBe("not_solved");
    expect(requests).toEqual([]);
    expect(fixture.calls).toEqual([]);
  });

  it("a problem that is not about the student's education starts no run", async () => {
    const fixture = setUp({
      product: productState({ tasks: [{ ...productState().tasks[0]!, title: "帮我订周末的餐厅" }] }),
    });
    const requests = model(fixture, json({ decision: "none", reason: "无" }));
    rateResult(fixture.context, "helpful");
    await settle();
    expect(requests).toEqual([]);
  });

  it.each([
    [
      "an update of another student's skill",
      json({ decision: "update", skillId: "family-b", displayName: "x", instructions: "y", reason: "z" }),
      { outputText: expect.stringContaining("family-b") },
    ],
    ["a failed stream", { failed: "服务暂不可用" }, { outputText: "{\"decision\"" }],
  ])("fails silently on %s, leaving skills as they were", async (_case, answer, row) => {
    const others = [familySkill({ id: "family-b", studentId: "s2" })];
    const fixture = setUp({ product: productState({ installedSkills: others }) });
    model(fixture, answer);
    rateResult(fixture.context, "helpful");
    await settle();
    expect(requestOf(fixture, "finish_model_run")).toEqual([
      expect.objectContaining({ status: "failed", errorCode: "family_skill_evolution_failed", ...row }),
    ]);
    expect(fixture.context.store.getState().product.installedSkills).toEqual(others);
    expect(fixture.context.store.getState().request.runNotice).toBe("");
  });
});

describe("copying and exporting the shown answer", () => {
  const withArtifact = () => productState({ artifacts: [artifact()] });

  it("copies the document's text, and offers copying again once another version is shown", async () => {
    const fixture = setUp({ product: withArtifact() });
    const stop = watchShownAnswerForCopy(fixture.context);
    const copied: string[] = [];
    await copyShownAnswer(fixture.context, async (text) => void copied.push(text));
    expect(copied[0]).toMatch(/^二次函数的顶点\n\n/u);
    expect(result(fixture).copyStatus).toBe("copied");

    patchSlice(fixture.context.store, "result", { lessonViewerOpen: true });
    expect(result(fixture).copyStatus).toBe("copied");
    setSlice(fixture.context.store, "product", productState({ artifacts: [artifact(), artifact({ id: "artifact-run-1", version: 2 })] }));
    expect(result(fixture).copyStatus).toBe("idle");

    await copyShownAnswer(fixture.context, () => Promise.reject(new Error("denied")));
    expect(result(fixture).copyStatus).toBe("failed");
    stop();
  });

  it.each([
    ["a saved file", () => ({ saved: true, path: "/home/family/结果.docx" }), "saved", "Word 文档已导出：/home/family/结果.docx"],
    ["a save without a path", () => ({ saved: true }), "saved", "Word 文档已导出：您选择的位置"],
    ["a cancelled dialog", () => ({ saved: false }), "idle", ""],
    ["the back end's refusal", () => Promise.reject("document too large"), "failed", "Word 文档导出失败"],
  ])("Word export: %s", async (_case, answer, status, message) => {
    const fixture = setUp({ product: withArtifact(), commands: { export_answer_document_docx: answer } });
    await exportAnswerDocx(fixture.context);
    expect(requestOf(fixture, "export_answer_document_docx")[0]).toMatchObject({
      workspaceId: "w",
      studentId: "s1",
      artifactId: "artifact-run-0",
      document: { version: 1, title: "二次函数的顶点" },
    });
    expect(result(fixture)).toMatchObject({ docxExportStatus: status, docxExportMessage: message });
  });

  it.each([
    [() => ({ saved: true, relativePath: "summary.json" }), "saved"],
    [() => ({ saved: false, relativePath: "" }), "idle"],
    [() => Promise.reject("disk full"), "failed"],
  ] as const)("technical summary ends %#", async (answer, status) => {
    const fixture = setUp({ commands: { export_beta_technical_summary: answer } });
    await exportTechnicalSummary(fixture.context);
    expect(requestOf(fixture, "export_beta_technical_summary")).toEqual([{}]);
    expect(result(fixture).technicalSummaryStatus).toBe(status);
  });
});

describe("archiving and restoring finished tasks", () => {
  const at = "2026-03-02T08:00:00.000Z";
  const task = (id: string, status: TaskRecord["status"], extra: Partial<TaskRecord> = {}): TaskRecord => ({
    id,
    workspaceId: "w",
    studentId: "s1",
    title: id,
    status,
    createdAt: at,
    updatedAt: at,
    ...extra,
  });

  it("archives the finished tasks, leaves the current one for a new task, and restores them", () => {
    const tasks = [task("t1", "completed"), task("t2", "running"), task("t3", "failed", { updatedAt: "2026-03-01T08:00:00.000Z" })];
    const fixture = setUp({ product: productState({ tasks }) });
    archiveFinishedTasks(fixture.context);
    const state = fixture.context.store.getState();
    expect(state.product.tasks.filter((entry) => entry.archivedAt !== undefined).map((entry) => entry.id)).toEqual(["t1", "t3"]);
    expect(state.navigation).toMatchObject({ freshTask: true, selectedTaskId: null, taskFilter: "archived" });
    expect(state.result).toMatchObject({ resultReady: false, completedPlan: null });

    restoreArchivedTasks(fixture.context);
    const restored = fixture.context.store.getState();
    expect(restored.product.tasks.every((entry) => entry.archivedAt === undefined)).toBe(true);
    expect(restored.navigation.taskFilter).toBe("all");
  });
});
