import { describe, expect, it } from "vitest";
import {
  applyExecutionDecision,
  classifyScheduledReply,
  dueScheduledTask,
  reviewScheduleFromOutput,
  scheduledTaskFromOutput,
} from "../src";
import type { ScheduledTaskOutput } from "../src";
import { artifact, message, observation, scheduled, scope } from "./automationFixtures";
import { immediateOutput } from "./fixtures";

const now = "2025-03-01T12:00:00.000Z";
const answer = (extra: Partial<ScheduledTaskOutput> = {}): ScheduledTaskOutput => ({
  action: "create",
  targetTaskId: null,
  instruction: "复习错题",
  schedule: { kind: "once", expression: "明天晚上八点", timezone: "Asia/Shanghai" },
  dueAt: "2025-03-02T12:00Z",
  summary: "已安排",
  clarificationQuestion: null,
  sourceIds: ["note-run-1"],
  ...extra,
});
const from = (output: ScheduledTaskOutput, tasks = [scheduled("t1")]) =>
  scheduledTaskFromOutput(output, tasks, "ws", "s1", now, "scheduled-run-1");

describe("scheduledTaskFromOutput", () => {
  it("creates an active task with the due time in the system's form", () => {
    expect(from(answer())).toEqual({
      id: "scheduled-run-1",
      ...scope,
      origin: "user",
      instruction: "复习错题",
      schedule: { kind: "once", expression: "明天晚上八点", timezone: "Asia/Shanghai" },
      status: "active",
      dueAt: "2025-03-02T12:00:00.000Z",
      createdAt: now,
      updatedAt: now,
    });
    expect(from(answer({ action: "clarify", clarificationQuestion: "几点？" }))).toBeNull();
    expect(from(answer({ dueAt: null }))).not.toHaveProperty("dueAt");
  });

  it("keeps the record of a second save of the same answer", () => {
    const earlier = scheduled("scheduled-run-1", { origin: "model_review", lastEvaluatedAt: "2025-02-01T00:00:00.000Z" });
    expect(from(answer(), [earlier])).toMatchObject({
      origin: "model_review",
      lastEvaluatedAt: "2025-02-01T00:00:00.000Z",
      createdAt: "2025-03-01T00:00:00.000Z",
      updatedAt: now,
    });
  });

  it("updates or cancels a task of the scope only", () => {
    const cancelled = scheduled("t1", { status: "cancelled", openingQuestion: "要开始吗？", dueAt: "2025-02-01T00:00:00.000Z" });
    const updated = from(answer({ action: "update", targetTaskId: "t1", dueAt: null }), [cancelled])!;
    expect(updated).toMatchObject({ id: "t1", status: "active", openingQuestion: "要开始吗？" });
    expect(updated).not.toHaveProperty("dueAt");
    expect(from(answer({ action: "cancel", targetTaskId: "t1" }))!.status).toBe("cancelled");
    for (const tasks of [[scheduled("t1", { studentId: "s2" })], []]) {
      expect(() => from(answer({ action: "update", targetTaskId: "t1" }), tasks)).toThrow(
        "没有找到要修改或取消的安排，请在对话中再描述清楚一些。",
      );
    }
  });
});

describe("reviewScheduleFromOutput", () => {
  it("schedules a once-only review some days later", () => {
    const output = {
      ...immediateOutput(),
      reviewSuggestion: { reason: "易忘", reviewAfterDays: 3, openingQuestion: "还记得顶点吗？", retrievalCues: ["配方"], sourceIds: ["note-run-1"] },
    };
    expect(reviewScheduleFromOutput(output, "ws", "s1", "learn-1", now, "review-run-1")).toEqual({
      id: "review-run-1",
      ...scope,
      origin: "model_review",
      sourceTaskId: "learn-1",
      openingQuestion: "还记得顶点吗？",
      instruction: "重新检验“二次函数的顶点”是否真正掌握",
      schedule: { kind: "once", expression: "由澄栎根据本次学习建议，在 3 天后回看", timezone: "Asia/Shanghai" },
      status: "active",
      dueAt: "2025-03-04T12:00:00.000Z",
      createdAt: now,
      updatedAt: now,
    });
    expect(reviewScheduleFromOutput({ ...immediateOutput(), reviewSuggestion: null }, "ws", "s1", "l", now, "r")).toBeNull();
  });
});

const state = (extra: Partial<Parameters<typeof dueScheduledTask>[0]> = {}) => ({
  scheduledTasks: [],
  artifacts: [],
  messages: [],
  memoryObservations: [],
  ...extra,
});

describe("dueScheduledTask", () => {
  it.each([
    ["the earlier of two due tasks", [scheduled("late", { dueAt: "2025-03-01T11:00:00.000Z" }), scheduled("early", { dueAt: "2025-03-01T10:00:00.000Z" })], "early"],
    ["none due a millisecond later", [scheduled("t", { dueAt: "2025-03-01T12:00:00.001Z" })], null],
    ["none paused", [scheduled("t", { dueAt: "2025-03-01T10:00:00.000Z", status: "paused" })], null],
    ["none without a due time", [scheduled("t")], null],
    ["none of another student", [scheduled("t", { dueAt: "2025-03-01T10:00:00.000Z", studentId: "s2" })], null],
    ["none evaluated after its due time", [scheduled("t", { dueAt: "2025-03-01T10:00:00.000Z", lastEvaluatedAt: "2025-03-01T10:30:00.000Z" })], null],
    ["one due exactly now", [scheduled("t", { dueAt: now })], "t"],
  ])("chooses %s", (_name, scheduledTasks, expected) => {
    expect(dueScheduledTask(state({ scheduledTasks }), "s1", now)?.task.id ?? null).toBe(expected);
  });

  it("hands on the task, two artifacts, eight messages and one observation", () => {
    const review = scheduled("r", { dueAt: "2025-03-01T10:00:00.000Z", sourceTaskId: "learn-1" });
    const candidate = dueScheduledTask(
      state({
        scheduledTasks: [review],
        artifacts: [artifact("a1"), artifact("a2"), artifact("a3"), artifact("other", { taskId: "learn-2" }), artifact("empty", { content: undefined })],
        messages: [...Array.from({ length: 9 }, (_, index) => message(`m${index}`, { role: index % 2 ? "assistant" : "user" })), message("s", { kind: "status" })],
        memoryObservations: [
          observation("o1"),
          observation("o2", { status: "excluded" }),
          observation("o3", { verificationStatus: "disputed" }),
          observation("o4", { expiresAt: "2025-03-01T11:00:00.000Z" }),
          observation("o5"),
        ],
      }),
      "s1",
      now,
    )!;
    expect(candidate.evidence.map((entry) => entry.id)).toEqual(["r", "a2", "a3", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "o1"]);
    expect(candidate.evidence[0]).toEqual({ id: "r", displayName: "原始安排", kind: "note", immutable: true, contentRef: "r" });
    expect(candidate.evidenceFragments[0]!.content).toBe("事项：复习错题\n时间：明天晚上\n原到期时间：2025-03-01T10:00:00.000Z");
    expect(candidate.evidence.slice(1, 5).map((entry) => entry.displayName)).toEqual(["讲解a2", "讲解a3", "澄栎历史回答", "家庭近况反馈"]);
    expect(candidate.evidenceFragments[3]).toEqual({ sourceId: "m1", content: "澄栎：数学作业m1" });
    expect(candidate.evidence[11]!.displayName).toBe("近期观察");
  });

  it("gives a user task no artifacts and cuts an overlong message", () => {
    const candidate = dueScheduledTask(
      state({
        scheduledTasks: [scheduled("t", { dueAt: "2025-03-01T10:00:00.000Z" })],
        artifacts: [artifact("a1")],
        messages: [message("big", { content: "长".repeat(524288) })],
      }),
      "s1",
      now,
    )!;
    expect(candidate.evidence.map((entry) => entry.id)).toEqual(["t", "big"]);
    expect(candidate.evidenceFragments[1]!.content).toHaveLength(524288);
  });
});

describe("replies and execution decisions", () => {
  it.each([
    ["好", "confirm"], ["好的！", "confirm"], ["现在开始。", "confirm"], ["  开始吧   ", "confirm"],
    ["稍后", "defer"], ["先放一放，", "defer"],
    ["好的，现在开始", "unrelated"], ["不用", "unrelated"], ["明天再说", "unrelated"],
  ])("reads %s", (reply, kind) => {
    expect(classifyScheduledReply(reply)).toBe(kind);
  });

  const recurring = scheduled("t", {
    schedule: { kind: "recurring", expression: "每周五", timezone: "Asia/Shanghai" },
    dueAt: "2025-03-01T10:00:00.000Z",
  });
  const once = scheduled("t", { dueAt: "2025-03-01T10:00:00.000Z" });
  const execute = (nextDueAt: string | null) => ({ decision: "execute" as const, summary: "完成", sourceIds: ["t"], nextDueAt });

  it.each([
    [recurring, execute(null), "循环安排执行后必须给出晚于当前时间的下一次时间"],
    [recurring, execute(now), "循环安排执行后必须给出晚于当前时间的下一次时间"],
    [once, execute("2025-03-08T12:00:00.000Z"), "一次性安排执行后不能继续设置下一次时间"],
  ])("refuses an execution with the wrong next time", (task, decision, message) => {
    expect(() => applyExecutionDecision(task, decision, now)).toThrow(message);
  });

  it("moves the task on from each decision", () => {
    const times = { lastEvaluatedAt: now, updatedAt: now };
    expect(applyExecutionDecision(recurring, execute("2025-03-08T12:00Z"), now)).toEqual({
      ...recurring, status: "active", dueAt: "2025-03-08T12:00:00.000Z", lastRunAt: now, ...times,
    });
    const done = applyExecutionDecision(once, execute(null), now);
    expect(done).toMatchObject({ status: "completed", lastRunAt: now, ...times });
    expect(done).not.toHaveProperty("dueAt");
    expect(applyExecutionDecision(once, { decision: "ask_update", followUpQuestion: "最近怎样？" }, now)).toEqual({
      ...once, dueAt: "2025-03-02T12:00:00.000Z", ...times,
    });
    expect(applyExecutionDecision(recurring, { decision: "skip", reason: "过时" }, now)).toEqual({ ...recurring, status: "paused", ...times });
    expect(applyExecutionDecision(once, { decision: "skip", reason: "过时" }, now).status).toBe("completed");
  });
});
