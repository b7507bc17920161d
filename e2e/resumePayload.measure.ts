// Speed goal of the resume payload: building it for a plan carrying 256,000
// characters of evidence fragments, byte measure included, against one
// JSON.stringify of the same plan (goal: ratio ≤ 2). Mostly Chinese text, so
// the payload's UTF-8 size has to be measured rather than bounded.
import { it } from "vitest";
import type { SkillPlan } from "@quorvellin/contracts";
import { buildResumePayload, resumeInlineEvidenceLimit } from "../apps/desktop/src/rules/runs/modelRunRecovery";
import { report } from "../packages/skills/bench/timing";
import { bestOf } from "./support/bestOf";

const sentence = "函数的单调性描述了自变量增大时函数值的变化趋势。Monotonic functions keep their order. ";

function plan(systemInstructions: string): SkillPlan {
  const fragmentUnits = resumeInlineEvidenceLimit / 4;
  const fragments = Array.from({ length: 4 }, (_, n) => ({
    sourceId: `evidence-${n}`,
    content: sentence.repeat(Math.ceil(fragmentUnits / sentence.length)).slice(0, fragmentUnits),
  }));
  return {
    version: "1",
    runId: "run-bench",
    skillId: "immediate-learning",
    scope: { workspaceId: "w", studentId: "s1" },
    systemInstructions,
    userContent: "讲一下函数的单调性",
    outputContractName: "immediate-learning-output-v1",
    allowedTools: [],
    proposedDestination: "90_生成产物/即时讲解",
    sourceEvidence: fragments.map((fragment, n) => ({
      id: fragment.sourceId,
      displayName: `讲义 ${n + 1}`,
      kind: "document",
      immutable: true,
      contentRef: `ref-${n}`,
    })),
    evidenceFragments: fragments,
    safetyNotices: [],
  } as SkillPlan;
}

function measure(name: string, subjectPlan: SkillPlan) {
  const kept = buildResumePayload("task-bench", subjectPlan).includes('"evidenceFragments"');
  const subject = bestOf(() => buildResumePayload("task-bench", subjectPlan), 40);
  const baseline = bestOf(() => JSON.stringify(subjectPlan), 40);
  report(`buildResumePayload, ${name} (fragments ${kept ? "kept" : "dropped"})`, subject, baseline, 2);
}

it("resume payload of 256,000 fragment characters against one JSON.stringify", () => {
  measure("short instructions", plan("请根据资料讲解。"));
  // Long enough that the size can no longer be bounded by the length alone.
  measure("100,000 characters of Chinese instructions", plan("请根据资料讲解。".repeat(12_500)));
});
