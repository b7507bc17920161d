// Speed goal of the stage review window: over 2,000 tasks, 10,000 messages
// (half linked to tasks) and 2,000 artifacts it costs at most 1.5 times the
// task context classifications it must make, run alone on the same texts.
import { it } from "vitest";
import type { StageReviewStateView } from "../src";
import { classifyTaskContext, stageReviewWindow } from "../src";
import { report, time } from "./timing";

const scope = { workspaceId: "ws", studentId: "s1" };
const base = Date.parse("2025-01-01T00:00:00.000Z");
const at = (minutes: number) => new Date(base + minutes * 60000).toISOString();
const titles = ["今天数学作业第{n}题不会做", "帮我订周末去杭州的火车票{n}", "英语单词{n}总是记不住怎么办", "家里厨房水龙头{n}漏水"];
const fill = (template: string, n: number) => template.replace("{n}", String(n));

const state: StageReviewStateView = {
  stageReviews: [],
  tasks: Array.from({ length: 2000 }, (_, n) => ({
    id: `task-${n}`,
    ...scope,
    title: fill(titles[n % titles.length]!, n),
    status: "completed" as const,
    createdAt: at(n),
    updatedAt: at(n),
  })),
  messages: Array.from({ length: 10000 }, (_, n) => ({
    id: `message-${n}`,
    conversationId: "c1",
    ...scope,
    role: n % 2 ? ("assistant" as const) : ("user" as const),
    kind: "message" as const,
    content: fill(titles[(n >> 1) % titles.length]!, n) + "，请先看看卡在哪里，再换一种更简单的讲法。",
    sourceIds: [],
    ...(n % 2 ? { taskId: `task-${n % 2000}` } : {}),
    createdAt: at(n),
  })),
  memoryObservations: [],
  artifacts: Array.from({ length: 2000 }, (_, n) => ({
    id: `artifact-${n}`,
    ...scope,
    taskId: `task-${n}`,
    title: `整理${n}`,
    status: "accepted" as const,
    version: 1,
    createdAt: at(n),
    content: {
      format: "markdown" as const,
      body: fill(titles[(n + 1) % titles.length]!, n) + "。整理后的重点与结构。",
      sourceIds: ["message-0"],
      generatedBy: { skillId: "open-analysis" as const, skillVersion: "1.0.0", outputContractName: "open-analysis-output-v1" },
      generatedAt: at(n),
    },
  })),
};

// The texts the window must classify: every task title, every message without a
// task, and every artifact whose task is not judged education.
const education = new Set(
  state.tasks.filter((task) => classifyTaskContext(task.title).kind === "student-education").map((task) => task.id),
);
const texts = [
  ...state.tasks.map((task) => task.title),
  ...state.messages.filter((message) => message.taskId === undefined).map((message) => message.content),
  ...state.artifacts
    .filter((artifact) => !education.has(artifact.taskId))
    .map((artifact) => `${artifact.title}\n${artifact.content!.body}`),
];

it("stage review window over 2,000 tasks, 10,000 messages and 2,000 artifacts", () => {
  const now = "2025-03-01T00:00:00.000Z";
  const subject = time(() => stageReviewWindow(state, "s1", now), 9);
  const baseline = time(() => texts.map((text) => classifyTaskContext(text).kind), 9);
  report(`stageReviewWindow against ${texts.length} classifications alone`, subject, baseline, 1.5);
});
