// One run from routing to the reviewed answer, the way the controller drives
// it: two advisors, the main run, a format repair and an independent review,
// each of the last two needing its second attempt.
import type { ModelRequest } from "@quorvellin/contracts";
import { buildModelRequest, runAgentLoop } from "@quorvellin/harness";
import { detectSafetySignals, expertProfileList, parseSkillOutput } from "@quorvellin/skills";
import { describe, expect, it } from "vitest";
import { describeExpertRouting, routeExperts } from "../../src/rules/experts/expertOrchestration";
import { requiresIndependentReview } from "../../src/model/qualityPolicy";
import { buildReviewRequest, runIndependentReview } from "../../src/model/resultReview";
import { buildRepairRequest, repairStructuredOutput } from "../../src/model/structuredOutputRepair";
import { consultationRunId, consultSpecialist, mergeSpecialistAdvice } from "../../src/rules/experts/specialistCollaboration";
import type { SpecialistAdvice } from "../../src/rules/experts/specialistCollaboration";
import { modelConnection } from "../../../../packages/contracts/test/fixtures";
import { testPlan } from "../../../../packages/harness/test/planFixture";
import { immediateOutput } from "../../../../packages/skills/test/fixtures";
import { answer, scriptedRuntime, usage } from "./scriptedRuntime";

const plan = testPlan({
  runId: "run-42",
  skillId: "immediate-learning",
  userContent: "期末提分：错题总是一错再错，写作业老走神，想要一份学习计划",
  sourceEvidence: [{ id: "note-run-1", displayName: "错题本.docx", kind: "document", immutable: true, contentRef: "ref-1" }],
  evidenceFragments: [{ sourceId: "note-run-1", content: "第3题：配方时漏掉系数" }],
});
const output = immediateOutput();
const { proposedRecord: _dropped, ...incomplete } = output;

describe("a run with two advisors, a repair and a review", () => {
  it("sends the consultations, the repair and the review with their own ids and limits", async () => {
    const runtime = scriptedRuntime(
      answer("关键观察：错因集中在计算。", usage(100, 20, 0.001)),
      answer("建议每25分钟休息一次。", usage(90, 10, 0.001)),
      answer("讲解：先配方再求顶点。", usage(1000, 300, 0.02)),
      answer(JSON.stringify({ answer: incomplete }), usage(500, 200, 0.01)),
      answer(JSON.stringify(output), usage(600, 250, 0.01)),
      answer(JSON.stringify({ decision: "corrected", findings: ["自检缺少要点"], reviewedOutput: incomplete }), usage(700, 100, 0.01)),
      answer(JSON.stringify({ decision: "corrected", findings: ["补全了记录"], reviewedOutput: output }), usage(800, 120, 0.01)),
    );
    const signal = new AbortController().signal;

    const decision = routeExperts(plan.userContent, ["错题本.docx"], expertProfileList, undefined, true);
    expect(decision).toMatchObject({ source: "automatic", leadExpertId: "exam-sprint", advisorExpertIds: ["mistake-review", "focus-rhythm"] });
    expect(describeExpertRouting(decision, expertProfileList)).toBe("已安排考前冲刺专家负责，并请错题复习专家、专注力提升专家补充建议");

    const advices: SpecialistAdvice[] = [];
    for (const [index, expertId] of decision.advisorExpertIds.entries()) {
      const expert = expertProfileList.find((profile) => profile.id === expertId)!;
      const advice = await consultSpecialist(plan, expert, modelConnection, runtime, signal, consultationRunId(plan.runId, index + 1));
      advices.push(advice);
    }
    expect(advices.map((advice) => advice.usage)).toEqual([usage(100, 20, 0.001), usage(90, 10, 0.001)]);
    const merged = mergeSpecialistAdvice(plan, advices);

    let streamed = "";
    for await (const event of runAgentLoop(merged, modelConnection, 0.2, runtime, signal)) {
      if (event.type === "text_delta") streamed += event.text;
    }
    const validateOutput = (text: string) => parseSkillOutput(merged, text);
    const primary = buildModelRequest(merged, modelConnection, 0.2);
    let failure: unknown;
    try {
      validateOutput(streamed);
    } catch (error) {
      failure = error;
    }
    expect(failure).toBeInstanceOf(Error);
    const repairRunId = "repair-00000000-0000-4000-8000-000000000001";
    const repaired = await repairStructuredOutput(buildRepairRequest(primary, streamed, failure, repairRunId), runtime, signal, validateOutput);
    expect(repaired).toMatchObject({ outputText: JSON.stringify(output), attempts: 2, usage: usage(1100, 450, 0.02) });

    expect(requiresIndependentReview(true, merged, detectSafetySignals(merged.userContent).requiresReview)).toBe(true);
    const reviewRunId = "review-00000000-0000-4000-8000-000000000002";
    const reviewed = await runIndependentReview(buildReviewRequest(primary, repaired.outputText, reviewRunId), repaired.outputText, runtime, signal, validateOutput);
    expect(reviewed).toEqual({ decision: "corrected", findings: ["补全了记录"], outputText: JSON.stringify(output), usage: usage(1500, 220, 0.02), attempts: 2 });

    const requests: ModelRequest[] = runtime.requests;
    expect(requests.map((request) => request.runId)).toEqual([
      "consult-run-42-1",
      "consult-run-42-2",
      "run-42",
      repairRunId,
      `${repairRunId}-retry-2`,
      reviewRunId,
      `${reviewRunId}-repair-1`,
    ]);
    for (const consultation of requests.slice(0, 2)) {
      expect(consultation).toMatchObject({ maxCostCny: 0.08 });
      expect(consultation.attachmentFragments).toBeUndefined();
      expect(consultation.userContent).toContain("本轮资料名称（仅名称）：错题本.docx");
      expect(consultation.userContent).not.toContain("配方时漏掉系数");
    }
    expect(requests[2]?.userContent).toBe(
      `${plan.userContent}\n\n[错题复习专家的只读建议]\n关键观察：错因集中在计算。\n\n[专注力提升专家的只读建议]\n建议每25分钟休息一次。`,
    );
    for (const auxiliary of requests.slice(3)) {
      expect(auxiliary).toMatchObject({ maxCostCny: 0.2, attachmentFragments: plan.evidenceFragments });
      expect(auxiliary.tools).toBeUndefined();
    }
    expect(requests[5]?.routing).toEqual({ taskFamily: "learning_explanation", impact: "high", purpose: "review", reviewOfRunId: "run-42" });
    expect(requests[6]?.userContent).toContain("上一次复核未通过校验，原因：这次回答缺少必要内容（immediate-learning）");
  });
});
