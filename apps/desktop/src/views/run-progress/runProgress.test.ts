import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import type { RunActivity } from "@quorvellin/contracts";
import { progressCountLabel, summarizeRunProgress } from "./runProgressPresentation";
import {
  clipNoteText,
  elapsedProcessingLabel,
  latestLiveDetail,
  publicWorkNoteEntries,
  toolProgressLabel,
} from "./publicWorkNotes";
import type { RunWorkContext } from "./publicWorkNotes";
import { buildReasoningDigest } from "./reasoningDigestModel";
import { TaskRunProgress } from "./TaskRunProgress";

const kinds: RunActivity["kind"][] = ["context", "sources", "method", "model", "verification", "artifact"];
const activities = (statuses: RunActivity["status"][], details: Partial<Record<number, string>> = {}): RunActivity[] =>
  statuses.map((status, index) => ({
    id: `activity-${index}`,
    runId: "run-1",
    kind: kinds[index]!,
    status,
    label: `步骤${index + 1}`,
    ...(details[index] === undefined ? {} : { detail: details[index] }),
    occurredAt: "2026-03-01T08:00:00.000Z",
  }));

const context = (overrides: Partial<RunWorkContext> = {}): RunWorkContext => ({
  runId: "run-1",
  startedAt: "2026-03-01T08:00:00.000Z",
  taskSummary: "",
  subject: "",
  knowledgePoint: "",
  evidenceLabels: [],
  capabilityLabels: [],
  expertSelectionSource: "none",
  skillId: "immediate-learning",
  independentReview: false,
  ...overrides,
});

describe("summarizeRunProgress", () => {
  it.each([
    {
      name: "failed at the third of six",
      status: "failed" as const,
      steps: activities(["completed", "completed", "failed", "pending", "pending", "pending"]),
      headline: "处理到“步骤3”时遇到问题",
      count: "2/6 步完成",
      tone: "attention",
    },
    { name: "no activities while running", status: "running" as const, steps: [], headline: "正在准备本次任务", count: "0/— 步完成", tone: "working" },
    {
      name: "running at step two",
      status: "running" as const,
      steps: activities(["completed", "active", "pending"], { 1: "正在读资料" }),
      headline: "正在进行第 2 步：步骤2",
      count: "1/3 步完成",
      tone: "working",
    },
    { name: "stopped", status: "cancelled" as const, steps: activities(["cancelled"]), headline: "本次处理已经停止", count: "0/1 步完成", tone: "quiet" },
    { name: "failed before any step", status: "failed" as const, steps: activities(["pending"]), headline: "本次处理遇到问题", count: "0/1 步完成", tone: "attention" },
  ])("$name", ({ status, steps, headline, count, tone }) => {
    const summary = summarizeRunProgress(status, steps);
    expect(summary.headline).toBe(headline);
    expect(progressCountLabel(summary)).toBe(count);
    expect(summary.tone).toBe(tone);
  });

  it("tells the active step's detail while running, else the preparing sentence", () => {
    expect(summarizeRunProgress("running", activities(["active"], { 0: "正在读资料" })).detail).toBe("正在读资料");
    expect(summarizeRunProgress("running", []).detail).toBe("澄栎正在理解问题并准备合适的处理方法。");
  });
});

describe("work notes", () => {
  it.each([
    { text: "  一  二\n\t三 ", limit: 72, clipped: "一 二 三" },
    { text: "字".repeat(100), limit: 72, clipped: `${"字".repeat(72)}…` },
    { text: "字".repeat(72), limit: 72, clipped: "字".repeat(72) },
    // The 36th unit is the first half of a pair: the cut moves one unit earlier.
    { text: `${"a".repeat(35)}😀tail`, limit: 36, clipped: `${"a".repeat(35)}…` },
    { text: `${"a".repeat(34)}😀tail`, limit: 36, clipped: `${"a".repeat(34)}😀…` },
  ])("clipNoteText($limit) of a $text.length-unit text", ({ text, limit, clipped }) => {
    expect(clipNoteText(text, limit)).toBe(clipped);
  });

  it("builds the five notes in order, with the activity statuses and pending for a missing kind", () => {
    const notes = publicWorkNoteEntries(
      context({ taskSummary: "字".repeat(100), subject: "数学", knowledgePoint: "二次函数" }),
      activities(["completed", "active"]),
    );
    expect(notes.map((note) => note.id)).toEqual(["run-1-scope", "run-1-evidence", "run-1-route", "run-1-compose", "run-1-verify"]);
    expect(notes.map((note) => note.status)).toEqual(["completed", "active", "pending", "pending", "pending"]);
    expect(notes[0]!.title).toBe(`我先把“${"字".repeat(72)}…”整理成明确任务`);
    expect(notes[0]!.detail).toBe("当前聚焦：数学 · 二次函数。回答会围绕这个目标展开，不把无关信息堆给您。");
  });

  it.each([
    {
      name: "five materials, a manual expert and a review",
      overrides: {
        evidenceLabels: ["一", "二", "三", "四", "五"],
        capabilityLabels: ["讲解", "自测"],
        leadExpertName: "数学老师",
        expertSelectionSource: "manual" as const,
        independentReview: true,
        skillId: "something-else",
      },
      scope: "我先把“本次问题”整理成明确任务",
      evidence: "本轮纳入 5 项资料：一、二、三等。资料没有覆盖的内容会明确标为待确认。",
      route: "按您的选择，由数学老师主责；采用 讲解、自测。",
      compose: "把事实、观察、仍待验证的判断和可执行建议分开，避免把预测或经验直接写成结论。",
      verify: "检查回答是否真正回应问题、是否混淆事实与推测、重要结论是否有依据；重要结果还会交给独立复核流程检查，发现问题会自动修正。",
    },
    {
      name: "nothing but a knowledge point",
      overrides: { knowledgePoint: "完形填空", leadExpertName: "英语老师", expertSelectionSource: "automatic" as const },
      scope: "我先把“完形填空”整理成明确任务",
      evidence: "本轮没有额外附件，只使用您刚才提供的信息；缺少关键背景时不会擅自补造。",
      route: "根据问题自动匹配，由英语老师主责；根据问题类型选择当前已审核的处理能力。",
      compose: "先定位真正卡点，再用更容易理解的方式讲清楚，最后用一道低负担自测确认是否学会。",
      verify: "检查回答是否真正回应问题、是否混淆事实与推测、重要结论是否有依据，并把仍缺少的信息明确标出来。",
    },
  ])("details with $name", ({ overrides, scope, evidence, route, compose, verify }) => {
    const notes = publicWorkNoteEntries(context(overrides), []);
    expect(notes[0]!.title).toBe(scope);
    expect(notes.slice(1).map((note) => note.detail)).toEqual([evidence, route, compose, verify]);
  });

  it("gives the newest non-blank detail of an active step", () => {
    const steps = activities(["completed", "active", "active"], { 0: "旧", 1: "较新", 2: "   " });
    expect(latestLiveDetail(steps)).toBe("较新");
    expect(latestLiveDetail(activities(["completed"], { 0: "完成" }))).toBeUndefined();
  });

  it.each([
    { seconds: 59, label: "已处理 59 秒" },
    { seconds: 125, label: "已处理 2 分 05 秒" },
    { seconds: -3, label: "已处理 0 秒" },
  ])("elapsed $seconds s reads $label", ({ seconds, label }) => {
    const start = Date.parse("2026-03-01T08:00:00.000Z");
    expect(elapsedProcessingLabel("2026-03-01T08:00:00.000Z", start + seconds * 1000)).toBe(label);
  });

  it("names a known tool's work and falls back for any other (even an inherited name)", () => {
    expect(toolProgressLabel("workspace.search")).toBe("正在当前学生的本地资料中搜索相关内容，搜索范围不会扩展到其他学生。");
    for (const name of ["shell.exec", "constructor"]) {
      expect(toolProgressLabel(name)).toBe("正在调用本次任务已审核的辅助能力，完成后会继续组织回答。");
    }
  });

  it("digests each step by its kind, its detail standing in for the label", () => {
    const digest = buildReasoningDigest(activities(["completed", "active"], { 1: "正在读资料" }));
    expect(digest.map((entry) => [entry.title, entry.summary])).toEqual([
      ["我先确认这次真正要解决的问题", "步骤1"],
      ["我再检查本轮允许使用的资料", "正在读资料"],
    ]);
  });
});

describe("TaskRunProgress", () => {
  const draw = (status: "running" | "completed", workContext: RunWorkContext | null) =>
    renderToStaticMarkup(
      createElement(TaskRunProgress, { status, activities: activities(["completed", "active", "pending"]), workContext }),
    );

  it("marks the active step current, numbers a pending one and shows every note while running", () => {
    const html = draw("running", context());
    expect(html).toContain('class="run-journey-stage run-journey-stage-active" aria-current="step"');
    expect(html).toMatch(/run-journey-stage-icon" aria-hidden="true">3</);
    expect(html).toContain("实时工作笔记");
    expect(html.match(/class="public-work-note /g)).toHaveLength(5);
    expect(html).toContain("public-work-note-pending");
  });

  it("leaves pending notes out once the run is over, and shows the digest without a work context", () => {
    const done = draw("completed", context());
    expect(done).toContain("本次工作笔记");
    expect(done).not.toContain("public-work-note-pending");
    const digest = draw("completed", null);
    expect(digest).toContain('class="reasoning-digest"');
    expect(digest).toContain("查看本次处理思路");
    expect(digest).not.toContain("reasoning-digest-pending");
  });
});
