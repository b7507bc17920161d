import { describe, expect, it } from "vitest";
import {
  check,
  contractLine,
  evidenceLines,
  memoryToolRule,
  outputExample,
  sharedSkillRules,
  skillOutputSchemas,
  skillSystemInstructions,
  violationLine,
} from "../src";
import type { OfficialSkillId } from "../src";
import { documentOutput, immediateOutput, openAnalysisOutput, scheduledOutput, signal, stageCreate } from "./fixtures";

function lines(skillId: OfficialSkillId, value: unknown): string[] {
  const result = check(skillOutputSchemas[skillId], value);
  return result.success ? [] : result.violations.map(violationLine);
}

const review = (extra: Record<string, unknown> = {}) => ({
  reason: "值得回想",
  reviewAfterDays: 3,
  openingQuestion: "现在花两分钟回想一下？",
  retrievalCues: ["配方"],
  sourceIds: ["note-run-1"],
  ...extra,
});
const lessonWithLoosePlot = {
  version: "2",
  title: "图像",
  introduction: "看顶点",
  scenes: [{
    title: "抛物线",
    explanation: "顶点",
    visual: {
      type: "function-plot",
      xRange: [-5, 5],
      yRange: [-5, 5],
      functions: [{ expression: "x^2-2*x", label: "y" }],
      points: [{ id: "v", x: 1, y: -1, label: "顶点" }],
    },
  }],
  checkpoints: [{ prompt: "顶点？", options: ["(1,-1)", "(0,0)"], correctIndex: 0, explanation: "配方" }],
  closingPrompt: "复述",
};

describe("output contracts: accepted", () => {
  it.each<[OfficialSkillId, unknown]>([
    ["immediate-learning", immediateOutput()],
    ["immediate-learning", { ...immediateOutput(), reviewSuggestion: null, interactiveLesson: null }],
    ["immediate-learning", { ...immediateOutput(), reviewSuggestion: review({ reviewAfterDays: 1 }) }],
    ["immediate-learning", { ...immediateOutput(), reviewSuggestion: review({ reviewAfterDays: 30 }) }],
    ["immediate-learning", { ...immediateOutput(), interactiveLesson: lessonWithLoosePlot }],
    ["document-organization", { ...documentOutput(), extractedRecords: [] }],
    ["open-analysis", { ...openAnalysisOutput(), facts: [], hypotheses: [] }],
    ["scheduled-task", scheduledOutput()],
    ["scheduled-task", scheduledOutput({ dueAt: null, action: "update", targetTaskId: "t1" })],
    ["scheduled-task", scheduledOutput({ dueAt: "2025-03-01T00:00Z" })],
    ["scheduled-task", scheduledOutput({ action: "clarify", clarificationQuestion: "几点？" })],
    ["stage-review", stageCreate({ signals: undefined })],
    ["stage-review", { decision: "skip", title: null, summary: null, sourceIds: [], followUpQuestion: null }],
    ["scheduled-task-execution", { decision: "execute", summary: "做", sourceIds: ["e"], nextDueAt: null }],
  ])("%s %#", (skillId, value) => {
    expect(lines(skillId, value)).toEqual([]);
  });

  it("fills absent stage signals with an empty list", () => {
    const result = check(skillOutputSchemas["stage-review"], stageCreate({ signals: undefined }));
    expect(result.success && (result.data as { signals: unknown[] }).signals).toEqual([]);
  });
});

describe("output contracts: refused", () => {
  it.each<[OfficialSkillId, unknown, string]>([
    ["immediate-learning", { ...immediateOutput(), reviewSuggestion: review({ sourceIds: ["note-run-1", "ctx-1"] }) }, "reviewSuggestion.sourceIds.1: 复习建议只能引用本次即时学习输出的 sourceIds"],
    ["immediate-learning", { ...immediateOutput(), reviewSuggestion: review({ reviewAfterDays: 0 }) }, "reviewSuggestion.reviewAfterDays: Invalid input"],
    ["immediate-learning", { ...immediateOutput(), reviewSuggestion: review({ reviewAfterDays: 31 }) }, "reviewSuggestion.reviewAfterDays: Invalid input"],
    ["immediate-learning", { ...immediateOutput(), reviewSuggestion: review({ reviewAfterDays: 2.5 }) }, "reviewSuggestion.reviewAfterDays: Invalid input"],
    ["immediate-learning", { ...immediateOutput(), selfCheck: immediateOutput().selfCheck.slice(0, 1) }, "selfCheck: Invalid input"],
    ["immediate-learning", { ...immediateOutput(), selfCheck: Array.from({ length: 5 }, () => immediateOutput().selfCheck[0]) }, "selfCheck: Invalid input"],
    ["immediate-learning", { ...immediateOutput(), interactiveLesson: { ...lessonWithLoosePlot, colour: "red" } }, "interactiveLesson: Invalid input"],
    ["document-organization", { ...documentOutput(), proposedFiling: [{ ...documentOutput().proposedFiling[0], operation: "move" }] }, "proposedFiling.0.operation: Invalid input"],
    ["document-organization", { ...documentOutput(), proposedFiling: [] }, "proposedFiling: Invalid input"],
    ["document-organization", { ...documentOutput(), classifications: [] }, "classifications: Invalid input"],
    ["document-organization", { ...documentOutput(), classifications: [{ ...documentOutput().classifications[0], confidence: 1.2 }] }, "classifications.0.confidence: Invalid input"],
    ["open-analysis", { ...openAnalysisOutput(), facts: [{ statement: "a" }] }, "facts.0.sourceIds: Invalid input"],
    ["scheduled-task", scheduledOutput({ targetTaskId: "t1" }), "targetTaskId: create 操作的 targetTaskId 必须为 null"],
    ["scheduled-task", scheduledOutput({ action: "cancel" }), "targetTaskId: cancel 操作必须指定 targetTaskId"],
    ["scheduled-task", scheduledOutput({ action: "update" }), "targetTaskId: update 操作必须指定 targetTaskId"],
    ["scheduled-task", scheduledOutput({ action: "clarify" }), "clarificationQuestion: clarify 操作必须提供 clarificationQuestion"],
    ["scheduled-task", scheduledOutput({ clarificationQuestion: "几点？" }), "clarificationQuestion: 非 clarify 操作的 clarificationQuestion 必须为 null"],
    ["scheduled-task", scheduledOutput({ dueAt: undefined }), "dueAt: Invalid input"],
    ["scheduled-task", scheduledOutput({ clarificationQuestion: undefined }), "clarificationQuestion: Invalid input"],
    ["scheduled-task", scheduledOutput({ dueAt: "2025-03-01T20:00:00+08:00" }), "dueAt: Invalid timestamp: expected a UTC date and time such as 2026-07-14T08:00:00.000Z"],
    ["stage-review", stageCreate({ signals: Array.from({ length: 6 }, () => signal()) }), "signals: Invalid input"],
    ["stage-review", stageCreate({ signals: [signal(["e1", "e9"])] }), "signals.0.sourceIds.1: 阶段趋势只能引用本次复盘 sourceIds"],
    ["stage-review", { decision: "skip", title: null, summary: null, sourceIds: [], followUpQuestion: "近况？" }, "followUpQuestion: Invalid input"],
    ["stage-review", { decision: "skip", title: null, summary: null, sourceIds: [], signals: [signal()], followUpQuestion: null }, "signals: Invalid input"],
    ["stage-review", { decision: "skip", title: null, summary: null, sourceIds: [], followUpQuestion: null, note: "x" }, "$: Invalid input"],
    ["stage-review", { decision: "skip", title: "", summary: null, sourceIds: [], followUpQuestion: null }, "title: Invalid input"],
    ["stage-review", { decision: "later" }, "decision: Invalid input"],
    ["scheduled-task-execution", { decision: "execute", summary: "做", sourceIds: ["e"] }, "nextDueAt: Invalid input"],
  ])("%s %#: %s", (skillId, value, expected) => {
    expect(lines(skillId, value)).toContain(expected);
  });
});

describe("prompt frame", () => {
  it("joins role, shared rules, own lines, contract line and trimmed output block", () => {
    const text = skillSystemInstructions({
      role: "角色",
      ownRules: ["自己的规则", memoryToolRule],
      outputContractName: "open-analysis-output-v1",
      outputBlock: `\n  块\n${outputExample({ a: 1, b: { c: ["d"] } })}\n`,
    });
    expect(text.split("\n")).toEqual([
      "角色",
      ...sharedSkillRules,
      "自己的规则",
      memoryToolRule,
      contractLine("open-analysis-output-v1"),
      "块",
      "{",
      '  "a": 1,',
      '  "b": {"c":["d"]}',
      "}",
    ]);
    expect(sharedSkillRules[0]).toBe("你就是正在与当前家庭成员交流的“澄栎”，不是站在旁边评价对话的第三方。");
  });

  it("writes one evidence line per descriptor", () => {
    expect(evidenceLines([{ id: "note-run-1", displayName: "本次任务文字", kind: "note", immutable: true, contentRef: "note-run-1" }])).toEqual([
      "- note-run-1: 本次任务文字 (note, immutable=true)",
    ]);
  });
});
