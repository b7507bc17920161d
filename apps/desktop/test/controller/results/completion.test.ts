// A family in UTC+8: a memory's expiry is days of local time, and a zone
// with a DST change in between would move it by an hour.
process.env.TZ = "Asia/Shanghai";

import { describe, expect, it } from "vitest";
import type { MemoryObservationRecord, ScheduledTaskRecord, SkillPlan } from "@quorvellin/contracts";
import type { ProductState, ProductStateAction } from "@quorvellin/domain";
import { readSkillOutput } from "@quorvellin/skills";
import { presentSkillOutput } from "../../../src/rules/results/artifactPresentation";
import { applyCompletion, completionActions, outcomeSummaryOf } from "../../../src/controller/results/completionActions";
import { addUsage, usageMembers } from "../../../src/controller/runs/usage";
import type { UsageEvent } from "../../../src/model/modelAttempt";
import {
  auxiliaryRunFailure,
  completionFailurePath,
  completionOutcome,
  completionSavesArtifact,
  reviewDetail,
  reviewFailureText,
  retryMayHelp,
} from "../../../src/controller/runs/verificationRules";
import { immediate, json, openAnalysis, plan, productState, scheduled } from "../../support/resultFixtures";

const completedAt = "2026-03-05T10:00:00.000Z";
const reviewSuggestion = {
  reason: "巩固",
  reviewAfterDays: 3,
  openingQuestion: "还记得顶点吗？",
  retrievalCues: ["配方"],
  sourceIds: ["e1"],
};

function complete(skillId: string, output: unknown, base: ProductState = productState(), extra: { memoryChanged?: boolean; plan?: Partial<SkillPlan> } = {}) {
  const body = json(output);
  const presentation = presentSkillOutput({ skillId, body, sourceCount: 2 });
  if (presentation === null) throw new Error("fixture cannot be presented");
  return completionActions({
    plan: plan(skillId, extra.plan),
    taskId: "t1",
    output: readSkillOutput(skillId, body),
    presentation,
    base,
    completedAt,
    memoryChanged: extra.memoryChanged ?? false,
  });
}

const types = (actions: readonly ProductStateAction[]) => actions.map((action) => action.type);
const ofType = <T extends ProductStateAction["type"]>(actions: readonly ProductStateAction[], type: T) =>
  actions.filter((action): action is Extract<ProductStateAction, { type: T }> => action.type === type);

function observation(extra: Partial<MemoryObservationRecord>): MemoryObservationRecord {
  return {
    id: "obs-1",
    workspaceId: "w",
    studentId: "s1",
    statement: "x",
    sourceIds: ["old"],
    status: "active",
    verificationStatus: "confirmed",
    observedAt: "2026-02-01T00:00:00.000Z",
    createdAt: "2026-02-01T00:00:00.000Z",
    updatedAt: "2026-02-01T00:00:00.000Z",
    ...extra,
  };
}

describe("completion actions", () => {
  it("completes a learning answer: review schedule, outcome, status, message, memory, in order", () => {
    const { actions, content } = complete("immediate-learning", immediate({ reviewSuggestion }));
    expect(types(actions)).toEqual([
      "scheduledTaskUpserted",
      "taskExperienceChanged",
      "taskStatusChanged",
      "messageAppended",
      "memoryObservationUpserted",
    ]);
    expect(ofType(actions, "scheduledTaskUpserted")[0]?.scheduledTask).toMatchObject({ id: "review-run-1", origin: "model_review", sourceTaskId: "t1" });
    expect(ofType(actions, "taskExperienceChanged")[0]).toEqual({
      type: "taskExperienceChanged",
      taskId: "t1",
      outcomeSummary: "二次函数的顶点 · 需要先配方，再读出顶点。",
      completedAt,
      occurredAt: completedAt,
    });
    expect(ofType(actions, "taskStatusChanged")[0]?.status).toBe("awaiting_confirmation");
    expect(ofType(actions, "messageAppended")[0]?.message).toEqual({
      id: "message-run-1-assistant",
      conversationId: "conversation-s1",
      workspaceId: "w",
      studentId: "s1",
      role: "assistant",
      kind: "message",
      content,
      sourceIds: ["e1", "e2"],
      taskId: "t1",
      createdAt: completedAt,
    });
    expect(content.startsWith("二次函数的顶点\n\n需要先配方")).toBe(true);
    expect(ofType(actions, "memoryObservationUpserted")[0]?.observation).toEqual({
      id: "memory-run-1-1",
      workspaceId: "w",
      studentId: "s1",
      statement: "用户可能不熟悉配方",
      sourceIds: ["e1"],
      status: "active",
      verificationStatus: "pending",
      observedAt: completedAt,
      expiresAt: "2026-04-04T10:00:00.000Z",
      createdAt: completedAt,
      updatedAt: completedAt,
    });
    const state = applyCompletion(productState(), actions);
    expect(state.tasks[0]).toMatchObject({ status: "awaiting_confirmation", completedAt, outcomeSummary: "二次函数的顶点 · 需要先配方，再读出顶点。" });
    expect(state.messages).toHaveLength(1);
  });

  it("appends the assistant message once per run, and none without a conversation", () => {
    const first = applyCompletion(productState(), complete("immediate-learning", immediate()).actions);
    expect(types(complete("immediate-learning", immediate(), first).actions)).not.toContain("messageAppended");
    expect(types(complete("immediate-learning", immediate(), productState({ conversations: [] })).actions)).not.toContain("messageAppended");
  });

  it("adds no second review schedule for the task", () => {
    const existing = { id: "review-old", workspaceId: "w", studentId: "s1", origin: "model_review", sourceTaskId: "t1" } as ScheduledTaskRecord;
    const { actions } = complete("immediate-learning", immediate({ reviewSuggestion }), productState({ scheduledTasks: [existing] }));
    expect(types(actions)).not.toContain("scheduledTaskUpserted");
  });

  it("drops a candidate matching an excluded observation and updates another match in place", () => {
    const output = openAnalysis({
      hypotheses: [
        { statement: "Needs Sleep", confidence: 0.5, test: "记录" },
        { statement: "压力偏大", confidence: 0.4, test: "聊聊" },
      ],
    });
    const base = productState({
      memoryObservations: [
        observation({ id: "obs-excluded", statement: "  needs sleep ", status: "excluded" }),
        observation({ id: "obs-other-student", studentId: "s2", statement: "压力偏大" }),
        observation({ id: "obs-kept", statement: "压力偏大 ", sourceIds: ["old", "e1"], status: "expired" }),
      ],
    });
    const upserts = ofType(complete("open-analysis", output, base).actions, "memoryObservationUpserted");
    expect(upserts.map((action) => action.observation)).toEqual([
      expect.objectContaining({
        id: "obs-kept",
        statement: "压力偏大",
        sourceIds: ["old", "e1"],
        status: "active",
        verificationStatus: "confirmed",
        createdAt: "2026-02-01T00:00:00.000Z",
        updatedAt: completedAt,
      }),
    ]);
  });

  it.each([
    ["a memory tool changed an observation", { memoryChanged: true }],
    ["a notice forbids long-term writes", { plan: { safetyNotices: ["检测到高影响健康或心理信号"] } }],
    ["a general task", { plan: { taskContextKind: "general-non-student" as const } }],
  ])("writes no memory when %s", (_case, extra) => {
    expect(types(complete("immediate-learning", immediate(), productState(), extra).actions)).not.toContain("memoryObservationUpserted");
  });

  it("completes the task when a memory tool changed an observation", () => {
    expect(ofType(complete("open-analysis", openAnalysis(), productState(), { memoryChanged: true }).actions, "taskStatusChanged")[0]?.status).toBe("completed");
  });

  it.each([
    ["create", scheduled(), "completed", ["scheduledTaskUpserted", "taskExperienceChanged", "taskStatusChanged", "messageAppended"]],
    ["clarify", scheduled({ action: "clarify", clarificationQuestion: "几点？" }), "waiting_for_input", ["taskExperienceChanged", "taskStatusChanged", "messageAppended"]],
  ])("a scheduled-task answer that does %s", (_case, output, status, expected) => {
    const { actions } = complete("scheduled-task", output);
    expect(types(actions)).toEqual(expected);
    expect(ofType(actions, "taskStatusChanged")[0]?.status).toBe(status);
    expect(ofType(actions, "scheduledTaskUpserted")[0]?.scheduledTask).toMatchObject(
      status === "completed" ? { id: "scheduled-run-1", status: "active", createdAt: completedAt } : {},
    );
  });

  it("refuses to change an arrangement the student does not have", () => {
    expect(() => complete("scheduled-task", scheduled({ action: "update", targetTaskId: "missing" }))).toThrow(
      "没有找到要修改或取消的安排，请在对话中再描述清楚一些。",
    );
  });

  it("cuts the outcome to 500 characters and falls back when it is empty", () => {
    const presentation = presentSkillOutput({ skillId: "open-analysis", body: json(openAnalysis()), sourceCount: 0 })!;
    expect(outcomeSummaryOf({ ...presentation, heading: "问".repeat(600) })).toBe("问".repeat(500));
    expect(outcomeSummaryOf({ ...presentation, heading: "", paragraphs: [] })).toBe("本次结果已经准备好。");
  });
});

describe("request usage", () => {
  const usage = (inputTokens: number, outputTokens: number, costCny: number | null): UsageEvent => ({
    type: "usage",
    inputTokens,
    outputTokens,
    costCny,
    costStatus: costCny === null ? "pricing_unverified" : "calculated",
  });
  const sum = (...parts: (UsageEvent | null | undefined)[]) => parts.reduce<UsageEvent | undefined>(addUsage, undefined);

  it.each([
    ["nothing", [], undefined, {}],
    ["one priced part", [usage(10, 5, 0.01)], usage(10, 5, 0.01), { inputTokens: 10, outputTokens: 5, costCny: 0.01, costStatus: "calculated" }],
    [
      "main run, two consultations, repair and review",
      [usage(100, 50, 0.02), usage(10, 5, 0.005), null, usage(10, 5, 0.005), usage(20, 10, 0.01), usage(30, 20, 0.01)],
      usage(170, 90, 0.05),
      { inputTokens: 170, outputTokens: 90, costCny: 0.05, costStatus: "calculated" },
    ],
    [
      "one unpriced part among priced",
      [usage(100, 50, 0.02), usage(10, 5, null), usage(1, 1, 0.01)],
      usage(111, 56, null),
      { inputTokens: 111, outputTokens: 56, costStatus: "pricing_unverified" },
    ],
    [
      "a cost marked unverified",
      [usage(1, 1, 0.01), { ...usage(1, 1, 0.01), costStatus: "pricing_unverified" as const }],
      usage(2, 2, null),
      { inputTokens: 2, outputTokens: 2, costStatus: "pricing_unverified" },
    ],
  ])("%s", (_case, parts, total, members) => {
    const result = sum(...(parts as (UsageEvent | null)[]));
    if (total === undefined) expect(result).toBeUndefined();
    else expect(result).toEqual({ ...total, costCny: total.costCny === null ? null : expect.closeTo(total.costCny, 10) });
    expect(usageMembers(result)).toEqual(
      "costCny" in members ? { ...members, costCny: expect.closeTo(members.costCny as number, 10) } : members,
    );
  });

  it("sends no cost for a calculated status without one", () => {
    expect(usageMembers({ type: "usage", inputTokens: 1, outputTokens: 2, costCny: null, costStatus: "calculated" })).toEqual({
      inputTokens: 1,
      outputTokens: 2,
      costStatus: "pricing_unverified",
    });
  });
});

describe("verification rules", () => {
  it("words the review's outcome and failures", () => {
    expect(reviewDetail("corrected", ["顶点算错", "漏了单位"])).toBe("独立复核发现并修正了问题：顶点算错；漏了单位");
    expect(reviewDetail("confirmed", ["结论可靠"])).toBe("独立复核通过：结论可靠");
    expect(reviewFailureText(true, "whatever")).toBe("本次任务已停止");
    expect(reviewFailureText(false, "模型超时")).toBe("重要结果独立复核未完成：模型超时");
    expect(reviewFailureText(false, "")).toBe("重要结果独立复核未完成：请稍后重试");
  });

  it.each([
    ["repair", false, { status: "failed", errorCode: "structured_output_repair_failed" }],
    ["review", false, { status: "failed", errorCode: "independent_review_failed" }],
    ["repair", true, { status: "cancelled", errorCode: "cancelled" }],
    ["review", true, { status: "cancelled", errorCode: "cancelled" }],
  ] as const)("closes a failed %s (aborted %s)", (kind, aborted, closing) => {
    expect(auxiliaryRunFailure(kind, aborted)).toEqual(closing);
  });

  const save = { resumedResult: false, skillId: "immediate-learning", memoryChanged: false, permissionMode: "workspace-full" as const };
  it.each([
    [{}, true],
    [{ resumedResult: true }, false],
    [{ skillId: "scheduled-task" }, false],
    [{ memoryChanged: true }, false],
    [{ permissionMode: "ask" as const }, false],
    [{ permissionMode: "custom" as const }, false],
  ])("completion saves the artifact with %j: %s", (extra, saves) => {
    expect(completionSavesArtifact({ ...save, ...extra })).toBe(saves);
  });

  it.each([
    ["immediate-learning", false, { resultReady: true, keepsPlan: true, runStatus: "completed", inspectorOpen: true, speaksReply: true }],
    ["open-analysis", true, { resultReady: true, keepsPlan: true, runStatus: "completed", inspectorOpen: false, speaksReply: true }],
    ["scheduled-task", false, { resultReady: false, keepsPlan: false, runStatus: "idle", inspectorOpen: false, speaksReply: false }],
  ])("shows a completed %s (memory changed %s)", (skillId, memoryChanged, outcome) => {
    expect(completionOutcome(skillId, memoryChanged)).toEqual(outcome);
  });

  it.each([
    ["nothing closed or persisted", { finished: false, resultPersisted: false, attempt: 1, memoryChanged: false }, { closesRun: true, persisted: false, offersUpgrade: true }],
    ["a second attempt", { finished: false, resultPersisted: false, attempt: 2, memoryChanged: false }, { closesRun: true, persisted: false, offersUpgrade: false }],
    ["memory changed", { finished: false, resultPersisted: false, attempt: 1, memoryChanged: true }, { closesRun: true, persisted: false, offersUpgrade: false }],
    ["persisted, closing failed", { finished: false, resultPersisted: true, attempt: 1, memoryChanged: false }, { closesRun: false, persisted: true, offersUpgrade: false }],
    ["closed already", { finished: true, resultPersisted: false, attempt: 1, memoryChanged: false }, { closesRun: false, persisted: false, offersUpgrade: true }],
  ])("a failed completion with %s", (_case, state, path) => {
    expect(completionFailurePath(state)).toEqual(path);
  });

  const first = { attempt: 1, started: true, stopped: false, memoryChanged: false, resultPersisted: false };
  it.each<[string, Partial<typeof first>, string, boolean]>([
    ["a first attempt that ran too many tool rounds", {}, "tool_round_limit", true],
    ["a run that failed after it was recorded", {}, "runtime_exception", true],
    ["a rate limit", {}, "http_429", true],
    ["a second attempt", { attempt: 2 }, "tool_round_limit", false],
    ["a run never recorded", { started: false }, "runtime_exception", false],
    ["a stopped run", { stopped: true }, "runtime_exception", false],
    ["a changed observation", { memoryChanged: true }, "tool_round_limit", false],
    ["a saved result", { resultPersisted: true }, "runtime_exception", false],
    ["a refused request", {}, "http_400", false],
    ["the cost cap", {}, "cost_limit_exceeded", false],
    ["the family's stop", {}, "cancelled", false],
  ])("one more attempt after %s may help: %s", (_case, state, code, helps) => {
    expect(retryMayHelp({ ...first, ...state }, code)).toBe(helps);
  });
});
