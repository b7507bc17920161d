// Local dates are those of a family in UTC+8; the clock is fixed.
process.env.TZ = "Asia/Shanghai";

import { describe, expect, it } from "vitest";
import type {
  ArtifactRecord,
  ConversationMessageRecord,
  MemoryObservationRecord,
  TaskRecord,
} from "@quorvellin/contracts";
import {
  buildLearningDashboardState,
  buildWeeklyAchievement,
  collapseAndTruncate,
  createSourceLabeler,
  summarizeOutputText,
} from "./dashboardMetrics";
import type { DashboardStageReview, LearningDashboardInput } from "./dashboardMetrics";
import { activeSchedule } from "./dashboardTestRecords";

const now = new Date("2026-06-15T04:00:00.000Z"); // 12:00 on 15 June in Shanghai
const daysAgo = (days: number, hours = 0) => new Date(now.getTime() - days * 86_400_000 - hours * 3_600_000).toISOString();
const scope = { workspaceId: "w", studentId: "s1" };

function task(id: string, extra: Partial<TaskRecord> = {}): TaskRecord {
  return { ...scope, id, title: `任务${id}`, status: "running", createdAt: daysAgo(20), updatedAt: daysAgo(1), ...extra };
}

function artifact(id: string, extra: Partial<ArtifactRecord> = {}, body = "整理了函数的单调性。"): ArtifactRecord {
  return {
    ...scope,
    id,
    taskId: `task-of-${id}`,
    title: `成果${id}`,
    status: "accepted",
    version: 1,
    createdAt: daysAgo(1),
    content: {
      format: "markdown",
      body,
      sourceIds: ["m1"],
      generatedBy: { skillId: "open-analysis", skillVersion: "1.0.0", outputContractName: "c" },
      generatedAt: daysAgo(1),
    },
    ...extra,
  };
}

function observation(id: string, statement: string, extra: Partial<MemoryObservationRecord> = {}): MemoryObservationRecord {
  return {
    ...scope,
    id,
    statement,
    sourceIds: ["m1"],
    status: "active",
    verificationStatus: "pending",
    observedAt: daysAgo(2),
    createdAt: daysAgo(2),
    updatedAt: daysAgo(2),
    ...extra,
  };
}

function review(id: string, periodEnd: string, signals: DashboardStageReview["signals"] = []): DashboardStageReview {
  return {
    ...scope,
    id,
    title: `复盘${id}`,
    summary: "本阶段总体稳定。",
    sourceIds: ["m1"],
    signals,
    periodStart: daysAgo(30),
    periodEnd,
    createdAt: periodEnd,
  };
}

function message(id: string, role: ConversationMessageRecord["role"], content: string): ConversationMessageRecord {
  return { ...scope, id, conversationId: "c", role, kind: "message", content, sourceIds: [], createdAt: daysAgo(3) };
}

const schedule = activeSchedule(daysAgo(5));

function input(extra: Partial<LearningDashboardInput>): LearningDashboardInput {
  return {
    studentId: "s1",
    tasks: [],
    artifacts: [],
    messages: [],
    memoryObservations: [],
    stageReviews: [],
    scheduledTasks: [],
    now,
    ...extra,
  };
}

const section = (state: ReturnType<typeof buildLearningDashboardState>, key: string) =>
  state.sections.find((candidate) => candidate.key === key)!.items.map((item) => item.id);

describe("learning dashboard model", () => {
  it("gives empty sections, no update time and fourteen zero days ending today for no records", () => {
    const state = buildLearningDashboardState(input({}));
    expect(state.sections.map((entry) => [entry.key, entry.items.length])).toEqual([
      ["recent-themes", 0],
      ["changes", 0],
      ["methods", 0],
      ["plans", 0],
      ["wellbeing", 0],
    ]);
    expect(state.latestUpdateAt).toBeNull();
    expect(state.sourceCount).toBe(0);
    const days = state.weeklyAchievement.dailyActivity;
    expect(days).toHaveLength(14);
    expect(days.every((day) => day.count === 0)).toBe(true);
    expect(days[0]).toMatchObject({ date: "2026-06-02", label: "6/2" });
    expect(days[13]).toMatchObject({ date: "2026-06-15", label: "6/15" });
  });

  it("counts the week by absolute time and the bars by local date", () => {
    const tasks = [
      task("old", { status: "completed", completedAt: daysAgo(8) }),
      task("a", { title: " 函数 ", status: "completed", completedAt: daysAgo(1) }),
      task("b", { title: "函数", status: "completed", completedAt: daysAgo(2) }),
      task("bg", { status: "completed", completedAt: daysAgo(1), skillId: "stage-review" }),
    ];
    const artifacts = [
      artifact("saved"),
      artifact("proposed", { status: "proposed" }),
      artifact("organized", {}, "资料"),
    ];
    artifacts[2]!.content!.generatedBy.skillId = "document-organization";
    // 23:30 UTC on 13 June is 07:30 on 14 June in Shanghai.
    const reviews = [review("late", "2026-06-13T23:30:00.000Z")];
    const state = buildLearningDashboardState(input({ tasks, artifacts, stageReviews: reviews }));
    const week = state.weeklyAchievement;
    expect(week).toMatchObject({
      completedTaskCount: 2,
      themeCount: 1,
      savedArtifactCount: 2,
      organizedMaterialCount: 1,
      reviewDayCount: 1,
    });
    const countOf = (date: string) => week.dailyActivity.find((day) => day.date === date)?.count;
    expect(countOf("2026-06-07")).toBe(1); // the 8-day-old completion still has its bar
    expect(countOf("2026-06-14")).toBe(4); // two artifacts, one task and the late review
    expect(countOf("2026-06-13")).toBe(1);
    // The proposed artifact is a recent theme though not counted as saved; the background task is nowhere.
    expect(section(state, "recent-themes")).toContain("proposed");
    expect(state.sections.flatMap((entry) => entry.items.map((item) => item.id))).not.toContain("bg");
  });

  it("counts review days by the stored date text, not the local date", () => {
    const week = buildWeeklyAchievement(
      [],
      [],
      [review("r1", "2026-06-13T23:30:00.000Z"), review("r2", "2026-06-13T10:00:00.000Z")],
      now,
    );
    expect(week.reviewDayCount).toBe(1);
  });

  it("routes observations by their keywords", () => {
    const state = buildLearningDashboardState(
      input({
        memoryObservations: [
          observation("sleep", "最近睡眠不足，焦虑"),
          observation("feynman", "用费曼法讲给同学，错误减少"),
          observation("errors", "计算错误明显减少"),
          observation("confirmed", "喜欢数学", { verificationStatus: "confirmed" }),
          observation("plain", "喜欢画画"),
          observation("disputed", "错误很多", { verificationStatus: "disputed" }),
          observation("expired", "错误很多", { expiresAt: daysAgo(1) }),
          observation("other", "错误很多", { studentId: "s2" }),
        ],
      }),
    );
    expect(section(state, "wellbeing")).toEqual(["sleep"]);
    expect(section(state, "methods")).toEqual(["feynman"]);
    expect(section(state, "changes")).toEqual(["errors", "confirmed"]);
    expect(state.confirmedObservationCount).toBe(1);
    expect(state.pendingObservationCount).toBe(4);
  });

  it("keeps four items a section and counts each source id once", () => {
    const observations = ["a", "b", "c", "d", "e"].map((id, index) =>
      observation(id, "错误减少", { updatedAt: daysAgo(index + 1) }),
    );
    const state = buildLearningDashboardState(input({ memoryObservations: observations }));
    expect(section(state, "changes")).toEqual(["a", "b", "c", "d"]);
    expect(state.sourceCount).toBe(1);
    expect(state.latestUpdateAt).toBe(daysAgo(1));
  });

  it("lists plans from schedules, plan-like tasks and the latest review", () => {
    const state = buildLearningDashboardState(
      input({
        scheduledTasks: [schedule, { ...schedule, id: "paused", status: "paused" }],
        tasks: [task("t1", { title: "本周复盘计划", status: "completed" })],
        stageReviews: [review("r-old", daysAgo(9)), review("r-new", daysAgo(2))],
      }),
    );
    const plans = state.sections.find((entry) => entry.key === "plans")!.items;
    expect(plans.map((item) => [item.id, item.detail])).toEqual([
      ["plan-1", "当前安排：每天 20:00"],
      ["plan-t1", "这项计划或复盘已经完成。"],
      ["r-new", "本阶段总体稳定。"],
    ]);
    expect(plans[0]!.taskId).toBeUndefined();
  });

  it("takes the trend from the eight newest reviews, newest dimension first", () => {
    const signal = (dimension: "学习方法" | "计划执行", direction: "stable" | "improving") => ({
      dimension,
      direction,
      statement: "变化",
      confidence: 0.5,
      sourceIds: ["m1"],
    });
    const reviews = Array.from({ length: 9 }, (_, index) =>
      review(`r${index}`, daysAgo(20 - index), [signal(index === 8 ? "计划执行" : "学习方法", "stable")]),
    );
    reviews[7] = review("r7", daysAgo(13), [signal("学习方法", "improving"), signal("学习方法", "stable")]);
    const state = buildLearningDashboardState(input({ stageReviews: reviews }));
    expect(state.trendGroups.map((group) => group.dimension)).toEqual(["计划执行", "学习方法"]);
    const methodPoints = state.trendGroups[1]!.points.map((point) => point.id);
    expect(methodPoints).not.toContain("r0-signal-0");
    expect(methodPoints.slice(-2)).toEqual(["r7-signal-0", "r7-signal-1"]);
    expect(methodPoints[0]).toBe("r1-signal-0");
  });
});

describe("summaries and labels", () => {
  it.each([
    ["fenced JSON with a proposed record", '```JSON\n{"proposedRecord": "  二次函数 顶点式 "}\n```', "二次函数 顶点式"],
    ["JSON without a readable member", '{"other": "x"}', "已形成一项本地学习成果。"],
    ["a list of readable texts", '[{"summary":"甲"},{"message":"乙"}]', "甲；乙"],
    ["broken JSON", "{not json", "已形成一项本地学习成果。"],
    ["blank text", "   ", "已形成一项本地学习成果。"],
    ["plain text past the limit", "字".repeat(120), `${"字".repeat(110)}…`],
  ])("summarises %s", (_name, body, expected) => {
    expect(summarizeOutputText(body)).toBe(expected);
  });

  it("never cuts a character in half", () => {
    const text = `${"a".repeat(109)}😀tail`;
    expect(collapseAndTruncate(text, 110)).toBe(`${"a".repeat(109)}…`);
    expect(collapseAndTruncate(`${"a".repeat(108)}😀tail`, 110)).toBe(`${"a".repeat(108)}😀…`);
  });

  it("labels sources by kind, cutting message texts to 36 units, the later id winning", () => {
    const labeler = createSourceLabeler({
      tasks: [task("dup", { title: "早的" })],
      artifacts: [artifact("dup", { title: "晚的" })],
      stageReviews: [],
      scheduledTasks: [schedule],
      messages: [message("m1", "user", `${"很长的内容".repeat(10)}`), message("m2", "assistant", "好的\n 明白")],
    });
    expect(labeler("dup").label).toBe("成果：晚的");
    expect(labeler("plan-1").label).toBe("安排：每天背二十个单词");
    expect(labeler("m1").label).toBe(`家庭反馈：${"很长的内容".repeat(8).slice(0, 36)}…`);
    expect(labeler("m2").label).toBe("澄栎回答：好的 明白");
    expect(labeler("unknown")).toEqual({ id: "unknown", label: "本地学习记录" });
  });
});
