// Answers of the presented skills, a plan and a product state for the result
// modules' tests: student s1 of workspace w, task t1, run run-1.
import type { ArtifactRecord, SkillPlan } from "@quorvellin/contracts";
import type { ProductState } from "@quorvellin/domain";
import { workspace } from "../../../../packages/domain/test/fixtures";
import { testPlan } from "../../../../packages/harness/test/planFixture";

export const immediate = (extra: Record<string, unknown> = {}) => ({
  knowledgePoint: "二次函数的顶点",
  sourceIds: ["e1"],
  confirmedFacts: ["题目给出了 y=x^2-2x"],
  observations: ["配方步骤跳过了"],
  hypotheses: ["用户可能不熟悉配方"],
  explanation: { method: "类比", content: "该学生需要先配方，再读出顶点。" },
  selfCheck: [
    { prompt: "顶点是什么？", expectedKeyPoints: ["(1,-1)"] },
    { prompt: "对称轴？", expectedKeyPoints: ["x=1"] },
  ],
  proposedRecord: "掌握了配方求顶点。",
  ...extra,
});

export const documentOrganization = (extra: Record<string, unknown> = {}) => ({
  sourceIds: ["e1"],
  summary: "一份学校通知。",
  classifications: [{ sourceId: "e1", category: "通知", rationale: "学校发出", confidence: 0.8 }],
  extractedRecords: [{ title: "家长会", content: "周五下午", sourceIds: ["e1"] }],
  proposedFiling: [{ sourceId: "e1", destination: "资料/通知", operation: "copy-reference" }],
  ...extra,
});

export const openAnalysis = (extra: Record<string, unknown> = {}) => ({
  question: "最近状态如何？",
  sourceIds: ["e1"],
  facts: [{ statement: "用户已经按时完成作业", sourceIds: ["e1"] }],
  observations: [],
  hypotheses: [{ statement: "睡眠不足", confidence: 0.5, test: "记录一周睡眠" }],
  recommendations: [
    { action: "用户可以先记录睡眠", rationale: "先看事实", reversible: true },
    { action: "调整补习班", rationale: "负担重", reversible: false },
  ],
  unknowns: ["该学生目前的作息"],
  ...extra,
});

export const scheduled = (extra: Record<string, unknown> = {}) => ({
  action: "create",
  targetTaskId: null,
  instruction: "复习错题",
  schedule: { kind: "recurring", expression: "每周三晚上八点", timezone: "Asia/Shanghai" },
  dueAt: "2026-03-04T12:00:00Z",
  summary: "已为你安排每周复习。",
  clarificationQuestion: null,
  sourceIds: ["e1"],
  ...extra,
});

export const lesson = {
  version: "1",
  title: "顶点怎么找",
  introduction: "从配方开始。",
  visualMode: "sequence",
  steps: [
    { title: "配方", explanation: "凑成完全平方。", visualLabels: ["原式", "配方后"] },
    { title: "读顶点", explanation: "读出 h 和 k。", visualLabels: ["h", "k"] },
  ],
  checkpoints: [{ prompt: "顶点？", options: ["(1,-1)", "(-1,1)"], correctIndex: 0, explanation: "配方得到。" }],
  closingPrompt: "自己配方一次。",
};

export const json = (value: unknown) => JSON.stringify(value);

export function plan(skillId: string, extra: Partial<SkillPlan> = {}): SkillPlan {
  return testPlan({
    skillId: skillId as SkillPlan["skillId"],
    scope: { workspaceId: "w", studentId: "s1" },
    userContent: "孩子的数学作业：二次函数顶点怎么求",
    outputContractName: `${skillId}-output-v1`,
    sourceEvidence: [
      { id: "e1", displayName: "笔记", kind: "note", immutable: true, contentRef: "e1" },
      { id: "e2", displayName: "照片", kind: "image", immutable: true, contentRef: "e2" },
    ],
    ...extra,
  });
}

const created = "2026-03-01T08:00:00.000Z";

export function artifact(extra: Partial<ArtifactRecord> = {}): ArtifactRecord {
  return {
    id: "artifact-run-0",
    workspaceId: "w",
    studentId: "s1",
    taskId: "t1",
    title: "即时讲懂与自测 · 2026/3/1",
    status: "proposed",
    version: 1,
    createdAt: created,
    content: {
      format: "json",
      body: json(immediate()),
      sourceIds: ["e1"],
      generatedBy: { skillId: "immediate-learning", skillVersion: "1.1.0", outputContractName: "immediate-learning-output-v1" },
      generatedAt: created,
    },
    ...extra,
  };
}

export function productState(extra: Partial<ProductState> = {}): ProductState {
  return {
    workspace: { ...workspace, createdAt: created },
    tasks: [
      { id: "t1", workspaceId: "w", studentId: "s1", title: "二次函数", status: "running", createdAt: created, updatedAt: created },
    ],
    artifacts: [],
    conversations: [
      { id: "conversation-s1", workspaceId: "w", studentId: "s1", kind: "primary", title: "持续对话", createdAt: created, updatedAt: created },
    ],
    messages: [],
    memoryObservations: [],
    stageReviews: [],
    scheduledTasks: [],
    installedSkills: [],
    ...extra,
  } as ProductState;
}
