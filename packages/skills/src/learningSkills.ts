// The inputs and plan builders of the three learning skills.
import * as z from "zod";
import { oneOf, trimmed } from "./schemaKinds";
import { requiredText } from "./skillContracts";
import { evidenceList, fragmentList, planCreator } from "./skillPlan";

export const learningSubjects = ["语文", "数学", "英语", "物理", "化学", "生物", "政治", "历史", "地理", "通用"] as const;

export const immediateLearningInputSchema = z.object({
  subject: oneOf(learningSubjects),
  knowledgePoint: requiredText,
  learnerQuestion: requiredText,
  preferredMethod: oneOf(["auto", "feynman", "analogy", "worked-example", "socratic"]),
  evidence: evidenceList(),
  evidenceFragments: fragmentList().optional(),
});
export type ImmediateLearningInput = z.output<typeof immediateLearningInputSchema>;

export const documentOrganizationInputSchema = z.object({
  organizationGoal: requiredText,
  preferredDestination: trimmed(1, 240).optional(),
  evidence: evidenceList(),
  evidenceFragments: fragmentList(1),
});
export type DocumentOrganizationInput = z.output<typeof documentOrganizationInputSchema>;

export const openAnalysisInputSchema = z.object({
  question: requiredText,
  decisionContext: requiredText.optional(),
  evidence: evidenceList(),
  evidenceFragments: fragmentList().optional(),
});
export type OpenAnalysisInput = z.output<typeof openAnalysisInputSchema>;

export const createImmediateLearningPlan = planCreator({
  skillId: "immediate-learning",
  outputContractName: "immediate-learning-output-v1",
  inputSchema: immediateLearningInputSchema,
  build: (input) => ({
    userLines: [
      `学科：${input.subject}`,
      `知识点：${input.knowledgePoint}`,
      `当前交流内容：${input.learnerQuestion}`,
      `偏好方法：${input.preferredMethod}`,
    ],
    evidenceHeading: "证据引用：",
    evidence: input.evidence,
    evidenceFragments: input.evidenceFragments ?? [],
    proposedDestination: `02_学习/${input.subject}/${input.knowledgePoint}`,
  }),
});

export const createDocumentOrganizationPlan = planCreator({
  skillId: "document-organization",
  outputContractName: "document-organization-output-v1",
  inputSchema: documentOrganizationInputSchema,
  build: (input) => ({
    userLines: [`整理目标：${input.organizationGoal}`, `偏好位置：${input.preferredDestination ?? "由系统建议"}`],
    evidenceHeading: "待整理证据：",
    evidence: input.evidence,
    evidenceFragments: input.evidenceFragments,
    proposedDestination: input.preferredDestination ?? "90_生成产物/资料整理",
  }),
});

export const createOpenAnalysisPlan = planCreator({
  skillId: "open-analysis",
  outputContractName: "open-analysis-output-v1",
  inputSchema: openAnalysisInputSchema,
  build: (input) => ({
    userLines: [`分析问题：${input.question}`, `决策背景：${input.decisionContext ?? "未提供"}`],
    evidenceHeading: "可用证据：",
    evidence: input.evidence,
    evidenceFragments: input.evidenceFragments ?? [],
  }),
});
