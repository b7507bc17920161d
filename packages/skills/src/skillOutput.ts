// Reading a model answer into a skill's validated output: candidate texts,
// strict parse then repair, one level of unwrapping, the first object the
// contract accepts; then the check that the output cites only the run's own
// evidence, and the memory candidates a learning output yields.
import type * as z from "zod";
import { jsonrepair } from "jsonrepair";
import { skillPlanSchema } from "@quorvellin/contracts";
import type { SkillPlan } from "@quorvellin/contracts";
import { extractJsonCandidates } from "./jsonCandidates";
import {
  documentOrganizationOutputSchema,
  immediateLearningOutputSchema,
  openAnalysisOutputSchema,
  scheduledTaskExecutionOutputSchema,
  scheduledTaskOutputSchema,
  stageReviewOutputSchema,
} from "./skillContracts";
import type {
  DocumentOrganizationOutput,
  ImmediateLearningOutput,
  OpenAnalysisOutput,
  ScheduledTaskExecutionOutput,
} from "./skillContracts";
import { filterStudentStateWrites } from "./taskSafety";
import type { TaskContextDecision } from "./taskSafety";
import { check, validate, violationLine } from "./validation";

export { extractJsonCandidates } from "./jsonCandidates";

export type OfficialSkillId =
  | "immediate-learning"
  | "document-organization"
  | "open-analysis"
  | "scheduled-task"
  | "stage-review"
  | "scheduled-task-execution";

/** The output contract of each built-in skill. */
export const skillOutputSchemas: Readonly<Record<OfficialSkillId, z.ZodType>> = Object.freeze({
  "immediate-learning": immediateLearningOutputSchema,
  "document-organization": documentOrganizationOutputSchema,
  "open-analysis": openAnalysisOutputSchema,
  "scheduled-task": scheduledTaskOutputSchema,
  "stage-review": stageReviewOutputSchema,
  "scheduled-task-execution": scheduledTaskExecutionOutputSchema,
});

const isOfficialSkillId = (skillId: string): skillId is OfficialSkillId => Object.hasOwn(skillOutputSchemas, skillId);

/** An id that is not one of the six reads as open-analysis. */
function contractOf(skillId: string): z.ZodType {
  return skillOutputSchemas[isOfficialSkillId(skillId) ? skillId : "open-analysis"];
}

/** No JSON object of an answer passed the skill's contract. The message never holds the detail. */
export class SkillOutputContractError extends Error {
  override readonly name = "SkillOutputContractError";
  readonly code = "skill_output_invalid";
  readonly detail: string;
  constructor(skillId: string, detail: string) {
    super(`这次回答缺少必要内容（${skillId}）`);
    this.detail = detail;
  }
}

type JsonObject = Record<string, unknown>;
const isJsonObject = (value: unknown): value is JsonObject =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function parsedObject(text: string): JsonObject | undefined {
  try {
    const value: unknown = JSON.parse(text);
    if (isJsonObject(value)) return value;
  } catch {
    // not strict JSON: the repair below may still read it
  }
  try {
    const value: unknown = JSON.parse(jsonrepair(text));
    if (isJsonObject(value)) return value;
  } catch {
    // the repair gave up: the candidate yields nothing
  }
  return undefined;
}

function objectsOf(text: string): JsonObject[] {
  return extractJsonCandidates(text).flatMap((candidate): JsonObject[] => {
    const object = parsedObject(candidate);
    return object ? [object] : [];
  });
}

const wrapperMembers = ["reviewedOutput", "output", "result", "answer", "content", "data"] as const;

/** The validated output of a skill read from raw model text, or `SkillOutputContractError`. */
export function readSkillOutput(skillId: string, text: string): unknown {
  const contract = contractOf(skillId);
  const kept = objectsOf(text);
  const unwrapped = kept.flatMap((object) =>
    wrapperMembers.flatMap((member): JsonObject[] => {
      const value = object[member];
      if (isJsonObject(value)) return [value];
      if (typeof value === "string") return objectsOf(value);
      return [];
    }),
  );
  let detail = "未找到可解析的 JSON 对象";
  for (const object of [...kept, ...unwrapped]) {
    const result = check(contract, object);
    if (result.success) return result.data;
    detail = result.violations.map(violationLine).join("；");
  }
  throw new SkillOutputContractError(skillId, detail);
}

/** The evidence ids an output cites, in the contract's order (the output is validated again first). */
export function citedEvidenceIds(skillId: string, output: unknown): string[] {
  const id = isOfficialSkillId(skillId) ? skillId : "open-analysis";
  const checked = validate(contractOf(skillId), output);
  switch (id) {
    case "immediate-learning":
    case "scheduled-task":
    case "stage-review":
      return [...(checked as { sourceIds: string[] }).sourceIds];
    case "document-organization": {
      const value = checked as DocumentOrganizationOutput;
      return [
        ...value.sourceIds,
        ...value.classifications.map((entry) => entry.sourceId),
        ...value.extractedRecords.flatMap((entry) => entry.sourceIds),
        ...value.proposedFiling.map((entry) => entry.sourceId),
      ];
    }
    case "scheduled-task-execution": {
      const value = checked as ScheduledTaskExecutionOutput;
      return value.decision === "execute" ? [...value.sourceIds] : [];
    }
    case "open-analysis": {
      const value = checked as OpenAnalysisOutput;
      return [...value.sourceIds, ...value.facts.flatMap((fact) => fact.sourceIds)];
    }
  }
}

/** The output of a plan's skill read from the answer, refused when it cites evidence outside the plan. */
export function parseSkillOutput(plan: SkillPlan, text: string): unknown {
  const checkedPlan = validate(skillPlanSchema, plan);
  const output = readSkillOutput(checkedPlan.skillId, text);
  const own = new Set(checkedPlan.sourceEvidence.map((entry) => entry.id));
  const foreign = [...new Set(citedEvidenceIds(checkedPlan.skillId, output))].filter((id) => !own.has(id));
  if (foreign.length > 0) {
    throw new Error(`Skill ${checkedPlan.skillId} 引用了本次任务之外的证据：${foreign.join(", ")}`);
  }
  return output;
}

export interface MemoryCandidate {
  statement: string;
  sourceIds: string[];
}

/** Proposed observations about the student from a learning output; none for a general task. */
export function skillMemoryCandidates(
  skillId: string,
  output: unknown,
  decision?: TaskContextDecision,
): MemoryCandidate[] {
  const id = isOfficialSkillId(skillId) ? skillId : "open-analysis";
  const checked = validate(contractOf(skillId), output);
  let candidates: MemoryCandidate[] = [];
  if (id === "immediate-learning") {
    const value = checked as ImmediateLearningOutput;
    candidates = value.hypotheses.slice(0, 2).map((statement) => ({ statement, sourceIds: [...value.sourceIds] }));
  } else if (id === "open-analysis") {
    const value = checked as OpenAnalysisOutput;
    candidates = value.hypotheses
      .slice(0, 2)
      .map((hypothesis) => ({ statement: hypothesis.statement, sourceIds: [...value.sourceIds] }));
  }
  if (!decision) return candidates;
  return filterStudentStateWrites(decision, { memoryCandidates: candidates, stageJudgments: [], dashboardObservations: [] })
    .memoryCandidates;
}
