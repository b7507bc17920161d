// Speed goal of the growth dashboard's model, recomputed at every render: a
// student with 2,000 tasks, 2,000 artifacts, 20,000 messages, 2,000
// observations and 100 reviews, against a floor that only sorts the same five
// lists once (tasks, artifacts, observations, reviews, schedules; goal: ratio ≤ 3).
import { it } from "vitest";
import type {
  ArtifactRecord,
  ConversationMessageRecord,
  MemoryObservationRecord,
  TaskRecord,
} from "@quorvellin/contracts";
import { buildLearningDashboardState } from "../apps/desktop/src/views/dashboard/dashboardMetrics";
import type { DashboardStageReview } from "../apps/desktop/src/views/dashboard/dashboardMetrics";
import { report } from "../packages/skills/bench/timing";
import { bestOf } from "./support/bestOf";

const now = new Date("2026-06-15T04:00:00.000Z");
const scope = { workspaceId: "w", studentId: "s1" };
// A pseudo-random spread over the last 60 days, so the sorts have work to do.
const at = (n: number) => new Date(now.getTime() - ((n * 7919) % 86_400) * 60_000).toISOString();
const words = ["函数", "错题", "睡眠", "计划", "进步", "阅读"];
// The page gets its records decoded from the back end's JSON answer; records
// built here by spreading would have a slower shape than the page ever sees.
const asLoaded = <T>(records: T[]): T[] => JSON.parse(JSON.stringify(records)) as T[];

const tasks: TaskRecord[] = asLoaded(Array.from({ length: 2000 }, (_, n) => ({
  ...scope,
  id: `task-${n}`,
  title: `${words[n % 6]}任务 ${n}`,
  status: n % 3 === 0 ? "completed" : "running",
  ...(n % 3 === 0 ? { completedAt: at(n) } : {}),
  ...(n % 10 === 0 ? { skillId: "stage-review" } : {}),
  createdAt: at(n),
  updatedAt: at(n),
})));
const artifacts: ArtifactRecord[] = asLoaded(Array.from({ length: 2000 }, (_, n) => ({
  ...scope,
  id: `artifact-${n}`,
  taskId: `task-${n}`,
  title: `${words[n % 6]}成果 ${n}`,
  status: n % 2 === 0 ? "accepted" : "proposed",
  version: 1,
  createdAt: at(n + 3),
  content: {
    format: "json",
    body: JSON.stringify({ summary: `第 ${n} 项成果的摘要，讲解与自测。`.repeat(3) }),
    sourceIds: [`message-${n}`, `task-${n}`],
    generatedBy: { skillId: n % 4 === 0 ? "immediate-learning" : "open-analysis", skillVersion: "1.0.0", outputContractName: "c" },
    generatedAt: at(n + 3),
  },
})));
const messages: ConversationMessageRecord[] = asLoaded(Array.from({ length: 20_000 }, (_, n) => ({
  ...scope,
  id: `message-${n}`,
  conversationId: "c",
  role: n % 2 === 0 ? "user" : "assistant",
  kind: "message",
  content: `第 ${n} 条消息 `.repeat(40),
  sourceIds: [],
  createdAt: at(n),
})));
const memoryObservations: MemoryObservationRecord[] = asLoaded(Array.from({ length: 2000 }, (_, n) => ({
  ...scope,
  id: `observation-${n}`,
  statement: `${words[n % 6]}方面的观察 ${n}`,
  sourceIds: [`message-${n}`],
  status: "active",
  verificationStatus: n % 2 === 0 ? "confirmed" : "pending",
  observedAt: at(n + 7),
  createdAt: at(n + 7),
  updatedAt: at(n + 7),
})));
const stageReviews: DashboardStageReview[] = asLoaded(Array.from({ length: 100 }, (_, n) => ({
  ...scope,
  id: `review-${n}`,
  title: `复盘 ${n}`,
  summary: "本阶段的总结。",
  sourceIds: [`message-${n}`],
  signals: [{ dimension: "学习方法", direction: "improving", statement: "更主动", confidence: 0.7, sourceIds: [`message-${n}`] }],
  periodStart: at(n + 11),
  periodEnd: at(n + 11),
  createdAt: at(n + 11),
})));

it("dashboard model of a large student against sorting its five lists once", { timeout: 120_000 }, () => {
  const input = { studentId: "s1", tasks, artifacts, messages, memoryObservations, stageReviews, scheduledTasks: [], now };
  const subject = bestOf(() => buildLearningDashboardState(input), 20);
  // The times are RFC 3339 UTC texts of one form, so text order is time order.
  const newest = <T>(list: readonly T[], time: (record: T) => string) =>
    [...list].sort((a, b) => (time(a) < time(b) ? 1 : time(a) > time(b) ? -1 : 0));
  const floor = bestOf(() => {
    newest(tasks, (task) => task.updatedAt);
    newest(artifacts, (artifact) => artifact.createdAt);
    newest(memoryObservations, (observation) => observation.updatedAt);
    newest(stageReviews, (review) => review.periodEnd);
    newest([] as { updatedAt: string }[], (schedule) => schedule.updatedAt);
  }, 20);
  report("buildLearningDashboardState, 2,000 tasks and artifacts, 20,000 messages", subject, floor, 3);
});
