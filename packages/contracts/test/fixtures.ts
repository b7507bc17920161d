// Small valid records that the tests vary one member at a time.
import type * as z from "zod";
import { safeParse } from "../src";

export const at = "2026-07-14T08:00:00.000Z";

export const student = { id: "student-1", displayName: "小明", grade: "高二" };

export const vocabularySchedule = {
  schemaVersion: 1,
  dueAt: at,
  stabilityDays: 0,
  difficulty: 0,
  elapsedDays: 0,
  scheduledDays: 0,
  learningStep: 0,
  reviewCount: 0,
  lapseCount: 0,
  phase: "new",
};

export const vocabularyItem = {
  id: "vocabulary-1",
  workspaceId: "workspace-1",
  studentId: "student-1",
  term: "abandon",
  normalizedTerm: "abandon",
  meaning: "放弃",
  status: "active",
  schedule: vocabularySchedule,
  createdAt: at,
  updatedAt: at,
};

export const reviewLog = {
  id: "review-1",
  vocabularyItemId: "vocabulary-1",
  workspaceId: "workspace-1",
  studentId: "student-1",
  rating: "recalled",
  practiceMode: "meaning",
  previousDueAt: at,
  nextDueAt: "2026-07-15T08:00:00.000Z",
  scheduledDays: 1,
  reviewedAt: at,
};

export const artifactContent = {
  format: "markdown",
  body: "# 讲解",
  sourceIds: ["evidence-1"],
  generatedBy: { skillId: "immediate-learning", skillVersion: "1.0.0", outputContractName: "immediate-learning-output-v1" },
  generatedAt: at,
};

export const artifact = {
  id: "artifact-1",
  workspaceId: "workspace-1",
  studentId: "student-1",
  taskId: "task-1",
  title: "讲解",
  status: "proposed",
  version: 1,
  createdAt: at,
  content: artifactContent,
};

export const taskGoal = {
  summary: "讲懂单调性",
  deliverables: ["讲解"],
  completionCriteria: ["能自测"],
  sourceSummary: "试卷第12题",
  requiresConfirmation: true,
};

export const conversation = {
  id: "conversation-1",
  workspaceId: "workspace-1",
  studentId: "student-1",
  kind: "primary",
  title: "持续对话",
  createdAt: at,
  updatedAt: at,
};

export const branch = (id: string, forkedAtMessageId: string, parentBranchId?: string) => ({
  id,
  ...(parentBranchId === undefined ? {} : { parentBranchId }),
  forkedAtMessageId,
  label: `分支 ${id}`,
  createdAt: at,
});

export const message = {
  id: "message-1",
  conversationId: "conversation-1",
  workspaceId: "workspace-1",
  studentId: "student-1",
  role: "user",
  kind: "message",
  content: "你好",
  createdAt: at,
};

export const observation = {
  id: "observation-1",
  workspaceId: "workspace-1",
  studentId: "student-1",
  statement: "喜欢先看例题",
  sourceIds: ["message-1"],
  status: "active",
  verificationStatus: "pending",
  observedAt: at,
  createdAt: at,
  updatedAt: at,
};

export const stageReview = {
  id: "review-1",
  workspaceId: "workspace-1",
  studentId: "student-1",
  title: "七月复盘",
  summary: "进步明显",
  sourceIds: ["task-1", "task-2"],
  periodStart: "2026-07-01T00:00:00.000Z",
  periodEnd: "2026-07-14T00:00:00.000Z",
  createdAt: at,
};

export const signal = {
  dimension: "学习方法",
  direction: "improving",
  statement: "能主动整理错题",
  confidence: 0.7,
  sourceIds: ["task-1"],
};

export const scheduledTask = {
  id: "schedule-1",
  workspaceId: "workspace-1",
  studentId: "student-1",
  instruction: "每周日复盘数学",
  schedule: { kind: "recurring", expression: "weekly:sun", timezone: "Asia/Shanghai" },
  status: "active",
  createdAt: at,
  updatedAt: at,
};

export const installedSkill = {
  id: "skill-1",
  workspaceId: "workspace-1",
  source: "third_party",
  displayName: "错题整理",
  description: "把错题整理成卡片",
  version: "1.0.0",
  status: "enabled",
  instructions: "按知识点整理",
  riskFindings: [],
  createdAt: at,
  updatedAt: at,
};

export const modelConnection = {
  providerId: "platform",
  modelId: "model-1",
  displayName: "模型",
  connectionLabel: "托管连接",
  protocol: "openai-compatible",
  endpoint: "https://api.example.test/v1",
  dataPolicy: { destinationLabel: "服务", region: "中国大陆" },
  pricing: { status: "unverified" },
  capabilities: { text: true, image: false, tools: true, structuredOutput: true, streaming: true },
  validationStatus: "experimental",
};

export const modelRequest = {
  runId: "run-1",
  model: modelConnection,
  systemInstructions: "",
  userContent: "",
  maxCostCny: 0.2,
};

export const candidate = {
  id: "immediate-learning",
  kind: "skill",
  source: "official",
  displayName: "即时讲解",
  description: "讲懂一个知识点",
  score: 1,
  reasons: [],
};

export const selection = {
  capabilityId: "immediate-learning",
  kind: "skill",
  displayName: "即时讲解",
  rationale: "匹配",
  confidence: 0.9,
};

export const route = {
  version: "1",
  query: "讲单调性",
  escalationSignals: [],
  candidates: [candidate],
  selections: [selection],
  source: "model",
};

export const manifest = {
  id: "immediate-learning",
  version: "1.0.0",
  kind: "skill",
  source: "official",
  displayName: "即时讲解",
  description: "讲懂一个知识点",
  intentExamples: [],
  antiExamples: [],
  tags: [],
  domains: [],
  inputModalities: ["text"],
  outputModalities: ["structured"],
  escalationSignals: [],
  toolNames: [],
  permissionClass: "none",
  costClass: "low",
  latencyClass: "short",
  priority: 50,
  available: true,
};

export const sourceEvidence = {
  id: "evidence-1",
  displayName: "试卷",
  kind: "document",
  immutable: true,
  contentRef: "evidence-1",
};

export const skillPlan = {
  version: "1",
  runId: "run-1",
  skillId: "immediate-learning",
  scope: { workspaceId: "workspace-1", studentId: "student-1" },
  systemInstructions: "讲解",
  userContent: "讲单调性",
  outputContractName: "immediate-learning-output-v1",
  allowedTools: [],
  proposedDestination: "90_生成产物/即时讲解",
  sourceEvidence: [],
  safetyNotices: [],
};

/** A value's issues under a schema, as code, path and message. */
export function issuesOf(schema: z.ZodType, value: unknown) {
  const result = safeParse(schema, value);
  return result.success ? [] : result.issues.map((issue) => ({ code: issue.code, path: issue.path, message: issue.message }));
}
