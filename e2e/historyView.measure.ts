// Speed goal of the task history: drawing the history of a student with
// 2,000 tasks, 20,000 messages and 500 artifacts (row summaries included)
// against drawing the same rows from summaries computed beforehand
// (goal: ratio ≤ 2; messages and artifacts are indexed by task once).
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { it } from "vitest";
import type { ArtifactRecord, ConversationMessageRecord, TaskRecord } from "@quorvellin/contracts";
import { historyListsOf } from "../apps/desktop/src/controller/navigation/secondaryViews";
import { TaskHistoryRows, TaskHistoryView } from "../apps/desktop/src/views/secondary/TaskHistoryView";
import { summarizeHistoryRows } from "../apps/desktop/src/views/secondary/secondaryModel";
import { report } from "../packages/skills/bench/timing";
import { bestOf } from "./support/bestOf";

const scope = { workspaceId: "w", studentId: "s1" };
const at = (n: number) => new Date(Date.UTC(2026, 0, 1) + n * 60_000).toISOString();

const tasks: TaskRecord[] = Array.from({ length: 2000 }, (_, n) => ({
  ...scope,
  id: `task-${n}`,
  title: `任务 ${n}`,
  status: n % 3 === 0 ? "completed" : "running",
  createdAt: at(n),
  updatedAt: at(n + 37),
}));
const messages: ConversationMessageRecord[] = Array.from({ length: 20_000 }, (_, n) => ({
  ...scope,
  id: `message-${n}`,
  conversationId: "c",
  role: n % 2 === 0 ? "user" : "assistant",
  kind: "message",
  content: `第 ${n} 条消息`,
  sourceIds: n % 5 === 0 ? [`source-${n % 40}`] : [],
  taskId: `task-${(n * 7) % 2000}`,
  createdAt: at(n),
}));
const artifacts: ArtifactRecord[] = Array.from({ length: 500 }, (_, n) => ({
  ...scope,
  id: `artifact-${n}`,
  taskId: `task-${(n * 13) % 2000}`,
  title: `成果 ${n}`,
  status: "accepted",
  version: 1 + (n % 3),
  createdAt: at(n),
  content: {
    format: "markdown",
    body: "正文",
    sourceIds: [],
    generatedBy: { skillId: "immediate-learning", skillVersion: "1.0.0", outputContractName: "c" },
    generatedAt: at(n),
  },
}));

it("history view of a large student against its rows from precomputed summaries", { timeout: 300_000 }, () => {
  const noop = () => undefined;
  const lists = historyListsOf(tasks, "s1");
  const view = () =>
    renderToStaticMarkup(
      createElement(TaskHistoryView, {
        lists,
        artifacts,
        messages,
        filter: "all",
        onFilterChange: noop,
        onOpenTask: noop,
        onArchiveFinished: noop,
        onRestoreArchived: noop,
        onStartNewTask: noop,
      }),
    );
  const summaries = summarizeHistoryRows(lists.studentTasks, artifacts, messages);
  const rows = () => renderToStaticMarkup(createElement(TaskHistoryRows, { tasks: lists.studentTasks, summaries, onOpenTask: noop }));
  const subject = bestOf(view, 10);
  const floor = bestOf(rows, 10);
  report("task history, 2,000 tasks, 20,000 messages, 500 artifacts", subject, floor, 2);
});
