// What every built-in skill's plan builder shares: the prompt lines read from
// the data file, the evidence and fragment forms of the inputs, and
// `createPlan`, which checks scope and input, builds, and checks the plan.
import type * as z from "zod";
import { attachmentFragmentSchema, skillPlanSchema, sourceEvidenceSchema, studentScopeSchema } from "@quorvellin/contracts";
import type { AllowedTool, EvidenceFragment, SkillPlan, SourceEvidence, StudentScope } from "@quorvellin/contracts";
import promptTable from "../data/skillPrompts.json";
import { evidenceLines, memoryToolRule, outputExample, skillSystemInstructions } from "./skillFrame";
import type { OfficialSkillId } from "./skillOutput";
import { items } from "./schemaKinds";
import { validate } from "./validation";

interface SkillPromptEntry {
  role: string;
  ownRules: string[];
  outputBlock: (string | { example: Record<string, unknown> })[];
  allowedTools: string[];
  proposedDestination?: string;
  safetyNotices: string[];
}

const prompts = promptTable as Record<OfficialSkillId, SkillPromptEntry>;

/** A list of evidence descriptors with at least `min` entries. */
export const evidenceList = (min = 1) => items(sourceEvidenceSchema, min);
/** A list of evidence fragments with at least `min` entries. */
export const fragmentList = (min = 0) => items(attachmentFragmentSchema, min);

/** The "fragments cite only this input's evidence" rule of the automation inputs. */
export function fragmentsCiteEvidence(
  input: { evidence: readonly SourceEvidence[]; evidenceFragments: readonly EvidenceFragment[] },
  ctx: z.RefinementCtx,
) {
  const known = new Set(input.evidence.map((entry) => entry.id));
  input.evidenceFragments.forEach((fragment, index) => {
    if (!known.has(fragment.sourceId)) {
      ctx.addIssue({
        code: "custom",
        path: ["evidenceFragments", index, "sourceId"],
        message: "evidenceFragments 只能引用本次 evidence 中的 sourceId",
      });
    }
  });
}

/** The system instructions of a built-in skill in the frame's order. */
export function skillInstructions(skillId: OfficialSkillId, outputContractName: string): string {
  const entry = prompts[skillId];
  return skillSystemInstructions({
    role: entry.role,
    ownRules: entry.ownRules.map((line) => (line === "@memoryToolRule" ? memoryToolRule : line)),
    outputContractName,
    outputBlock: entry.outputBlock
      .map((line) => (typeof line === "string" ? line : outputExample(line.example)))
      .join("\n"),
  });
}

/** The part of a plan a skill's builder gives. */
export interface SkillPlanContent {
  userLines: string[];
  evidenceHeading: string;
  evidence: readonly SourceEvidence[];
  evidenceFragments: readonly EvidenceFragment[];
  proposedDestination?: string;
}

export interface SkillPlanBuilder<S extends z.ZodType> {
  skillId: OfficialSkillId;
  outputContractName: string;
  inputSchema: S;
  /** Checks made on the validated input against the scope before anything is built. */
  checkScope?: (input: z.output<S>, scope: StudentScope) => void;
  build: (input: z.output<S>, runId: string) => SkillPlanContent;
}

/** `createPlan` of one skill: scope and input validated, the plan built and validated. */
export function planCreator<S extends z.ZodType>(builder: SkillPlanBuilder<S>) {
  return (runId: string, scope: unknown, input: unknown): SkillPlan => {
    const checkedScope = validate(studentScopeSchema, scope);
    const checkedInput = validate(builder.inputSchema, input);
    builder.checkScope?.(checkedInput, checkedScope);
    const content = builder.build(checkedInput, runId);
    const entry = prompts[builder.skillId];
    return validate(skillPlanSchema, {
      version: "1",
      runId,
      skillId: builder.skillId,
      scope: checkedScope,
      outputContractName: builder.outputContractName,
      systemInstructions: skillInstructions(builder.skillId, builder.outputContractName),
      userContent: [...content.userLines, content.evidenceHeading, ...evidenceLines(content.evidence)].join("\n"),
      allowedTools: entry.allowedTools as AllowedTool[],
      proposedDestination: content.proposedDestination ?? entry.proposedDestination,
      sourceEvidence: content.evidence,
      evidenceFragments: content.evidenceFragments,
      safetyNotices: entry.safetyNotices,
    });
  };
}
