import type { InstalledSkillRecord, ModelConnection } from "@quorvellin/contracts";

// Valid outputs of the six built-in skills, to be varied by each test.
export const immediateOutput = () => ({
  knowledgePoint: "二次函数的顶点",
  sourceIds: ["note-run-1"],
  confirmedFacts: ["题目给出了 y=x^2-2x"],
  observations: ["配方步骤跳过了"],
  hypotheses: ["不熟悉配方", "混淆对称轴", "计算粗心"],
  explanation: { method: "类比", content: "像找山顶一样。" },
  selfCheck: [
    { prompt: "顶点是什么？", expectedKeyPoints: ["(1,-1)"] },
    { prompt: "对称轴？", expectedKeyPoints: ["x=1"] },
  ],
  proposedRecord: "掌握了配方求顶点。",
});

export const documentOutput = () => ({
  sourceIds: ["doc-1"],
  summary: "一份通知。",
  classifications: [{ sourceId: "doc-1", category: "通知", rationale: "学校发出", confidence: 0.8 }],
  extractedRecords: [{ title: "家长会", content: "周五下午", sourceIds: ["doc-2"] }],
  proposedFiling: [{ sourceId: "doc-3", destination: "资料/通知", operation: "copy-reference" }],
});

export const openAnalysisOutput = () => ({
  question: "最近状态如何？",
  sourceIds: ["note-run-1"],
  facts: [{ statement: "作业按时完成", sourceIds: ["ctx-1"] }],
  observations: [],
  hypotheses: [
    { statement: "睡眠不足", confidence: 0.5, test: "记录一周睡眠" },
    { statement: "压力偏大", confidence: 0.4, test: "聊一聊" },
    { statement: "第三条", confidence: 0.1, test: "观察" },
  ],
  recommendations: [],
  unknowns: [],
});

export const scheduledOutput = (extra: Record<string, unknown> = {}) => ({
  action: "create",
  targetTaskId: null,
  instruction: "复习错题",
  schedule: { kind: "once", expression: "明天晚上八点", timezone: "Asia/Shanghai" },
  dueAt: "2025-03-01T12:00:00Z",
  summary: "已安排",
  clarificationQuestion: null,
  sourceIds: ["note-run-1"],
  ...extra,
});

export const signal = (sourceIds = ["e1"]) => ({
  dimension: "学习方法",
  direction: "improving",
  statement: "错题复盘更规律",
  confidence: 0.7,
  sourceIds,
});

export const stageCreate = (extra: Record<string, unknown> = {}) => ({
  decision: "create",
  title: "三月复盘",
  summary: "复盘更规律。",
  sourceIds: ["e1", "e2"],
  signals: [signal()],
  followUpQuestion: null,
  ...extra,
});

/** Reproducible short texts drawn from an alphabet of pieces, for comparing a rule with its literal reading. */
export function randomTexts(alphabet: readonly string[], count: number, maxPieces: number, seed: number): string[] {
  let state = seed;
  const random = () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
  return Array.from({ length: count }, () => {
    const length = 1 + Math.floor(random() * maxPieces);
    return Array.from({ length }, () => alphabet[Math.floor(random() * alphabet.length)]).join("");
  });
}

/** A model connection for requests that never leave the test. */
export const model: ModelConnection = {
  providerId: "fake",
  modelId: "fake-small",
  displayName: "Fake",
  connectionLabel: "Fake",
  protocol: "openai-compatible",
  endpoint: "https://127.0.0.1/v1",
  dataPolicy: { destinationLabel: "本机", region: "本机" },
  pricing: { status: "unverified" },
  capabilities: { text: true, image: false, tools: false, structuredOutput: true, streaming: true },
  validationStatus: "mock",
};

/** An enabled installed skill of workspace "ws", shared by the whole workspace unless varied. */
export const installedSkill = (id: string, extra: Partial<InstalledSkillRecord> = {}): InstalledSkillRecord => ({
  id,
  source: "third_party",
  displayName: `名${id}`,
  description: "说明",
  version: "1.0.0",
  status: "enabled",
  instructions: `做法${id}`,
  riskFindings: [],
  workspaceId: "ws",
  createdAt: "2025-01-01T00:00:00.000Z",
  updatedAt: "2025-01-01T00:00:00.000Z",
  ...extra,
});
