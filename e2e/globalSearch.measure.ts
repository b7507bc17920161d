// The local half of the global search over a large student record: 10,000
// messages, 2,000 tasks and 500 artifacts of 20 KB, against a plain
// lower-cased `includes` scan of the same texts in the same run. Prints the
// median per query and the ratio (goal: at most 3×); asserts nothing about speed.
import type { ArtifactRecord, ConversationMessageRecord, TaskRecord } from "@quorvellin/contracts";
import { createInitialLocalState } from "@quorvellin/domain";
import type { ProductState } from "@quorvellin/domain";
import { it } from "vitest";
import { searchStudentContent } from "../apps/desktop/src/rules/tasks/globalSearch";

// The machine is shared: the two are timed in alternating rounds, so both
// meet the same load, and the medians are compared.
const rounds = 15;
const queries = ["英语阅读", "函数 单调性", "期中考试错题整理", "Quadratic", "完全不存在的说法"];
const phrases = [
  "今天英语阅读做了两篇，第二篇的长难句还是看不懂。",
  "函数的单调性描述了自变量增大时函数值的变化趋势。",
  "期中考试数学错了三道选择题，需要整理错题本。",
  "物理实验报告要求写清楚误差来源和改进方法。",
  "晚上背单词二十分钟，周末复习上周的生词。",
  "The quadratic formula gives both roots of the equation.",
];

function text(seed: number, length: number): string {
  let out = "";
  for (let n = seed; out.length < length; n += 7) out += phrases[n % phrases.length];
  return out.slice(0, length);
}

function largeState(): ProductState {
  const state = createInitialLocalState("2026-01-01T00:00:00.000Z");
  const base = { workspaceId: "workspace-local", studentId: "student-local" };
  const at = "2026-02-01T00:00:00.000Z";
  state.messages = Array.from(
    { length: 10_000 },
    (_, n): ConversationMessageRecord => ({
      ...base,
      id: `message-${n}`,
      conversationId: "conversation-student-local",
      role: n % 2 === 0 ? "user" : "assistant",
      kind: "message",
      content: text(n, 80 + (n % 5) * 60),
      sourceIds: [],
      createdAt: at,
    }),
  );
  state.tasks = Array.from(
    { length: 2_000 },
    (_, n): TaskRecord => ({ ...base, id: `task-${n}`, title: text(n, 24), status: "completed", createdAt: at, updatedAt: at }),
  );
  state.artifacts = Array.from(
    { length: 500 },
    (_, n): ArtifactRecord => ({
      ...base,
      id: `artifact-${n}`,
      taskId: `task-${n}`,
      title: text(n + 3, 20),
      status: "accepted",
      version: 1,
      createdAt: at,
      content: {
        format: "markdown",
        body: text(n, 10_000),
        sourceIds: ["source-1"],
        generatedBy: { skillId: "immediate-learning", skillVersion: "1.0.0", outputContractName: "immediate-learning" },
        generatedAt: at,
      },
    }),
  );
  return state;
}

function plainScan(texts: readonly string[], query: string): number {
  const wanted = query.toLowerCase();
  let hits = 0;
  for (const candidate of texts) if (candidate.toLowerCase().includes(wanted)) hits += 1;
  return hits;
}

function median(times: number[]): number {
  const sorted = [...times].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

function alternating(first: () => unknown, second: () => unknown): [number, number] {
  const firstTimes: number[] = [];
  const secondTimes: number[] = [];
  for (let round = 0; round < rounds; round += 1) {
    let start = performance.now();
    first();
    firstTimes.push(performance.now() - start);
    start = performance.now();
    second();
    secondTimes.push(performance.now() - start);
  }
  return [median(firstTimes), median(secondTimes)];
}

it("measures the local search of a large student record", { timeout: 600_000 }, () => {
  const state = largeState();
  const texts = [
    ...state.messages.map((message) => message.content),
    ...state.tasks.map((task) => task.title),
    ...state.artifacts.map((artifact) => `${artifact.title}\n${artifact.content!.body}`),
  ];
  const bytes = texts.reduce((sum, entry) => sum + entry.length * 2, 0);
  const lines = [`record: ${texts.length} texts, ${(bytes / 1e6).toFixed(1)} MB as UTF-16`];
  const now = Date.parse("2026-03-01T00:00:00.000Z");
  for (const query of queries) {
    const [search, scan] = alternating(
      () => searchStudentContent(state, "student-local", query, [], 40, now),
      () => plainScan(texts, query),
    );
    lines.push(
      `${query.padEnd(10)} search ${search.toFixed(2)} ms, plain scan ${scan.toFixed(2)} ms, ratio ${(search / scan).toFixed(2)}×`,
    );
  }
  process.stdout.write(`\n${lines.join("\n")}\n`);
});
