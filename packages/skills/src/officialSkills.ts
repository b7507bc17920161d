// The six built-in skills in their fixed order: manifest and output contract.
// Each answer of a skill run is read against its contract by `parseOutput`.
import type * as z from "zod";
import { skillOutputSchemas } from "./skillOutput";
import type { OfficialSkillId } from "./skillOutput";
import { validate } from "./validation";
import type { SkillPlan } from "@quorvellin/contracts";
import {
  createDocumentOrganizationPlan,
  createImmediateLearningPlan,
  createOpenAnalysisPlan,
  documentOrganizationInputSchema,
  immediateLearningInputSchema,
  openAnalysisInputSchema,
} from "./learningSkills";
import {
  createScheduledTaskExecutionPlan,
  createScheduledTaskPlan,
  createStageReviewPlan,
  scheduledTaskExecutionInputSchema,
  scheduledTaskInputSchema,
  stageReviewInputSchema,
} from "./automationSkills";

export interface SkillManifestSummary {
  id: OfficialSkillId;
  version: string;
  displayName: string;
  description: string;
  outputContractName: string;
}

export interface OfficialSkill {
  manifest: SkillManifestSummary;
  inputSchema: z.ZodType;
  outputSchema: z.ZodType;
  /** The run's plan; a refused scope, input or plan raises the validation failure. */
  createPlan: (runId: string, scope: unknown, input: unknown) => SkillPlan;
  /** The output validated against the contract; a refused value raises a `ValidationError`. */
  parseOutput: (value: unknown) => unknown;
}

const manifests: readonly SkillManifestSummary[] = [
  {
    id: "immediate-learning",
    version: "1.1.0",
    displayName: "即时讲懂与自测",
    description: "换一种方式讲懂一个知识点，并用少量自测验证理解。",
    outputContractName: "immediate-learning-output-v1",
  },
  {
    id: "document-organization",
    version: "1.0.0",
    displayName: "资料理解与整理",
    description: "理解导入资料，提出分类、提取和归档建议，不修改原件。",
    outputContractName: "document-organization-output-v1",
  },
  {
    id: "open-analysis",
    version: "1.0.0",
    displayName: "开放问题分析",
    description: "围绕开放问题分层整理证据、观察、假设、建议与未知项。",
    outputContractName: "open-analysis-output-v1",
  },
  {
    id: "scheduled-task",
    version: "1.0.0",
    displayName: "自然语言已安排任务",
    description: "通过自然语言创建、修改、取消本地安排，信息不足时只追问关键歧义。",
    outputContractName: "scheduled-task-output-v1",
  },
  {
    id: "stage-review",
    version: "1.1.0",
    displayName: "阶段复盘判断",
    description: "在后台判断现有材料是否足以形成有价值且可追溯的阶段复盘与趋势信号。",
    outputContractName: "stage-review-output-v2",
  },
  {
    id: "scheduled-task-execution",
    version: "1.0.0",
    displayName: "已安排任务执行判断",
    description: "软件重开后判断一项本地安排是否仍有时效和执行价值。",
    outputContractName: "scheduled-task-execution-output-v1",
  },
];

const planners: Readonly<Record<OfficialSkillId, Pick<OfficialSkill, "inputSchema" | "createPlan">>> = {
  "immediate-learning": { inputSchema: immediateLearningInputSchema, createPlan: createImmediateLearningPlan },
  "document-organization": { inputSchema: documentOrganizationInputSchema, createPlan: createDocumentOrganizationPlan },
  "open-analysis": { inputSchema: openAnalysisInputSchema, createPlan: createOpenAnalysisPlan },
  "scheduled-task": { inputSchema: scheduledTaskInputSchema, createPlan: createScheduledTaskPlan },
  "stage-review": { inputSchema: stageReviewInputSchema, createPlan: createStageReviewPlan },
  "scheduled-task-execution": {
    inputSchema: scheduledTaskExecutionInputSchema,
    createPlan: createScheduledTaskExecutionPlan,
  },
};

/** The six built-in skills in order. */
export const officialSkills: readonly OfficialSkill[] = Object.freeze(
  manifests.map((manifest) => {
    const outputSchema = skillOutputSchemas[manifest.id];
    return Object.freeze({
      manifest,
      inputSchema: planners[manifest.id].inputSchema,
      outputSchema,
      createPlan: planners[manifest.id].createPlan,
      parseOutput: (value: unknown) => validate(outputSchema, value),
    });
  }),
);
