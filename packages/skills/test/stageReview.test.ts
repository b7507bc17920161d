import { describe, expect, it } from "vitest";
import type { StageReviewRecord } from "@quorvellin/contracts";
import { stageReviewWindow } from "../src";
import type { StageReviewStateView } from "../src";
import { artifact, message, observation, task } from "./automationFixtures";

const now = "2025-04-01T00:00:00.000Z";
const day = (offset: number) => new Date(Date.parse(now) - offset * 86400000).toISOString();
const state = (extra: Partial<StageReviewStateView> = {}): StageReviewStateView => ({
  stageReviews: [],
  tasks: [],
  messages: [],
  memoryObservations: [],
  artifacts: [],
  ...extra,
});
const review = (periodEnd: string): StageReviewRecord => ({
  id: "review-1",
  workspaceId: "ws",
  studentId: "s1",
  title: "复盘",
  summary: "总结",
  sourceIds: ["m1"],
  signals: [],
  periodStart: day(60),
  periodEnd,
  createdAt: periodEnd,
});
const schoolMessages = (count: number, ageDays: number) =>
  Array.from({ length: count }, (_, index) =>
    message(`m${index}`, { content: `今天数学作业第${index}题不会做`, createdAt: day(ageDays - index * 0.01) }),
  );
const ids = (window: ReturnType<typeof stageReviewWindow>) => window?.evidence.map((entry) => entry.id);

describe("stageReviewWindow", () => {
  it("opens for three new education messages and not for two", () => {
    const window = stageReviewWindow(state({ messages: schoolMessages(3, 2) }), "s1", now)!;
    expect(window).toMatchObject({ reason: "new_material", periodStart: day(2), periodEnd: now });
    expect(ids(window)).toEqual(["m0", "m1", "m2"]);
    expect(window.evidence[0]).toEqual({ id: "m0", displayName: "家庭近况反馈", kind: "note", immutable: true, contentRef: "m0" });
    expect(window.evidenceFragments[0]).toEqual({ sourceId: "m0", content: "用户：今天数学作业第0题不会做" });
    expect(stageReviewWindow(state({ messages: schoolMessages(2, 2) }), "s1", now)).toBeNull();
  });

  it("hands on the last twelve of thirty new items", () => {
    expect(ids(stageReviewWindow(state({ messages: schoolMessages(30, 5) }), "s1", now))).toEqual(
      Array.from({ length: 12 }, (_, index) => `m${18 + index}`),
    );
  });

  it("counts only material after the last review or attempt", () => {
    const messages = schoolMessages(5, 10);
    const reviewed = state({ messages, stageReviews: [review(day(9.97))] });
    expect(stageReviewWindow(reviewed, "s1", now)).toBeNull();
    const attempt = (age: number) => task("sr", "阶段复盘检查", { skillId: "stage-review", updatedAt: day(age) });
    expect(stageReviewWindow(state({ messages, tasks: [attempt(9.975)] }), "s1", now)).toBeNull();
    expect(ids(stageReviewWindow(state({ messages, tasks: [attempt(9.985)] }), "s1", now))).toEqual(["m2", "m3", "m4"]);
    const withReview = stageReviewWindow(state({ messages, stageReviews: [review(day(11))] }), "s1", now)!;
    expect(withReview.periodStart).toBe(day(11));
  });

  it("opens for stale context at fourteen days, not at 13.9, nor after a later attempt", () => {
    const messages = schoolMessages(2, 14.01).map((entry, index) => ({ ...entry, createdAt: index ? day(14) : day(20) }));
    const stale = stageReviewWindow(state({ messages, stageReviews: [review(day(30))] }), "s1", now)!;
    expect(stale).toMatchObject({ reason: "stale_context", periodStart: day(30) });
    expect(ids(stale)).toEqual(["m0", "m1"]);
    const recent = messages.map((entry, index) => ({ ...entry, createdAt: index ? day(13.9) : day(20) }));
    expect(stageReviewWindow(state({ messages: recent, stageReviews: [review(day(30))] }), "s1", now)).toBeNull();
    const attempt = task("sr", "阶段复盘检查", { skillId: "stage-review", updatedAt: day(1) });
    expect(stageReviewWindow(state({ messages, tasks: [attempt] }), "s1", now)).toBeNull();
  });

  it("judges education by the task for linked material and by the text otherwise", () => {
    const general = task("g", "帮我订周末的火车票");
    const school = task("e", "今天数学作业不会做");
    const window = stageReviewWindow(
      state({
        tasks: [general, school],
        messages: [
          message("linked-general", { taskId: "g", content: "数学作业不会做", createdAt: day(3) }),
          message("linked-missing", { taskId: "gone", content: "数学作业不会做", createdAt: day(3) }),
          message("linked-school", { taskId: "e", content: "好的", role: "assistant", createdAt: day(3) }),
          message("status", { kind: "status", content: "数学作业", createdAt: day(3) }),
          message("other-student", { studentId: "s2", content: "数学作业", createdAt: day(3) }),
        ],
        artifacts: [
          artifact("a-general", { taskId: "g", title: "数学错题整理", createdAt: day(2) }),
          artifact("a-trip", { taskId: "g", title: "火车时刻表", content: undefined, createdAt: day(2) }),
          artifact("a-big", { taskId: "e", createdAt: day(1), content: { ...artifact("x").content!, body: "长".repeat(40000) } }),
        ],
        memoryObservations: [
          observation("o-confirmed", { verificationStatus: "confirmed", updatedAt: day(2) }),
          observation("o-disputed", { verificationStatus: "disputed", updatedAt: day(2) }),
          observation("o-expired", { expiresAt: day(1), updatedAt: day(2) }),
        ],
      }),
      "s1",
      now,
    )!;
    expect(ids(window)).toEqual(["linked-school", "o-confirmed", "a-general", "a-big"]);
    expect(window.evidence.map((entry) => entry.displayName)).toEqual(["澄栎对话结论", "已确认观察", "数学错题整理", "讲解a-big"]);
    expect(window.evidenceFragments[1]!.content).toBe("观察o-confirmed\n原始依据：m1");
    expect(window.evidenceFragments[3]!.content).toHaveLength(32000);
  });

  it("gives no window without education material, after a clock moved back, or for a bad time", () => {
    const trips = [message("t1", { content: "帮我订火车票", createdAt: day(40) }), message("t2", { content: "订酒店", createdAt: day(39) })];
    expect(stageReviewWindow(state({ messages: trips }), "s1", now)).toBeNull();
    const future = schoolMessages(3, 2).map((entry) => ({ ...entry, createdAt: "2025-05-01T00:00:00.000Z" }));
    expect(stageReviewWindow(state({ messages: future }), "s1", now)).toBeNull();
    expect(() => stageReviewWindow(state(), "s1", "yesterday")).toThrow("Invalid stage review evaluation time");
  });
});
