import { expertProfileList } from "@quorvellin/skills";
import { describe, expect, it } from "vitest";
import type { ExpertRoutingDecision } from "../../../src/rules/experts/expertOrchestration";
import { describeExpertRouting, expertAdvisorCompanions, expertRoutingSignals, routeExperts } from "../../../src/rules/experts/expertOrchestration";

const experts = expertProfileList;
const without = (...ids: string[]) => experts.filter((expert) => !ids.includes(expert.id));

const reasons = {
  manual: "已按您的选择由指定专家负责，澄栎只在问题确实跨领域时补充顾问。",
  notEducation: "本次不属于学生教育任务，由澄栎直接处理，不自动调用教育专家。",
  ordinary: "这是普通任务，由澄栎直接处理，不额外调用专家。",
  automatic: "澄栎已根据问题内容安排最合适的专家，并避免无必要的多人调用。",
};

interface Case {
  prompt: string;
  hints?: string[];
  offered?: typeof experts;
  manual?: string;
  automaticAllowed?: boolean;
  expected: [ExpertRoutingDecision["source"], string | null, string[], ExpertRoutingDecision["confidence"], keyof typeof reasons];
  summary: string;
}

describe("routeExperts", () => {
  it.each<[string, Case]>([
    ["5 + 3 = 8 leads with high confidence", { prompt: "数学题不会做", expected: ["automatic", "math-explanation", [], "high", "automatic"], summary: "已安排数学讲题专家负责" }],
    ["a score of 3 is an ordinary task", { prompt: "这道题", expected: ["none", null, [], "low", "ordinary"], summary: "由澄栎直接处理" }],
    ["a score of exactly 4 leads with low confidence", { prompt: "背词", expected: ["automatic", "english-learning", [], "low", "automatic"], summary: "已安排英语学习专家负责" }],
    ["a score of 5 is medium", { prompt: "今年的投档线", expected: ["automatic", "admission-planning", [], "medium", "automatic"], summary: "已安排升学与志愿专家负责" }],
    ["a score of 7 is medium", { prompt: "错题", expected: ["automatic", "mistake-review", [], "medium", "automatic"], summary: "已安排错题复习专家负责" }],
    ["a pattern counts once however often it matches", { prompt: "错题错题错题", expected: ["automatic", "mistake-review", [], "medium", "automatic"], summary: "已安排错题复习专家负责" }],
    ["equal top scores: the earlier in the table leads", { prompt: "错题时注意力", expected: ["automatic", "mistake-review", [], "medium", "automatic"], summary: "已安排错题复习专家负责" }],
    [
      "a companion scoring 5 advises",
      { prompt: "期末前的目标和时间", expected: ["automatic", "exam-sprint", ["study-planning"], "high", "automatic"], summary: "已安排考前冲刺专家负责，并请学习计划专家补充建议" },
    ],
    ["a non-companion never advises", { prompt: "冲刺期间早餐的热量", expected: ["automatic", "family-nutrition", [], "high", "automatic"], summary: "已安排饮食搭配专家负责" }],
    [
      "at most two advisors, best first",
      {
        prompt: "期末提分：错题、走神、学习计划",
        expected: ["automatic", "exam-sprint", ["mistake-review", "focus-rhythm"], "high", "automatic"],
        summary: "已安排考前冲刺专家负责，并请错题复习专家、专注力提升专家补充建议",
      },
    ],
    [
      "hints are appended and white space folds, so .* spans them",
      { prompt: "我总是记不住", hints: ["  这些\u3000词 ", "  "], expected: ["automatic", "english-learning", [], "low", "automatic"], summary: "已安排英语学习专家负责" },
    ],
    ["only offered experts rank", { prompt: "错题时注意力", offered: without("mistake-review"), expected: ["automatic", "focus-rhythm", [], "medium", "automatic"], summary: "已安排专注力提升专家负责" }],
    ["a manual choice not offered is ignored", { prompt: "错题", offered: without("math-explanation"), manual: "math-explanation", expected: ["automatic", "mistake-review", [], "medium", "automatic"], summary: "已安排错题复习专家负责" }],
    [
      "a manual choice keeps qualified companions as advisors",
      { prompt: "数学错题", manual: "math-explanation", expected: ["manual", "math-explanation", ["mistake-review"], "high", "manual"], summary: "按您的选择由数学讲题专家负责，并请错题复习专家补充建议" },
    ],
    [
      "a manual choice leads even outside education and without a match",
      { prompt: "今天天气怎么样", manual: "emotion-clarity", automaticAllowed: false, expected: ["manual", "emotion-clarity", [], "high", "manual"], summary: "按您的选择由情绪梳理助手负责" },
    ],
    ["a general task gets no expert, with high confidence", { prompt: "数学", automaticAllowed: false, expected: ["none", null, [], "high", "notEducation"], summary: "由澄栎直接处理" }],
    ["a crisis signal leads at once", { prompt: "我不想活了", expected: ["automatic", "emotion-clarity", [], "high", "automatic"], summary: "已安排情绪梳理助手负责" }],
  ])("%s", (_label, { prompt, hints, offered, manual, automaticAllowed, expected, summary }) => {
    const decision = routeExperts(prompt, hints, offered ?? experts, manual, automaticAllowed);
    const [source, leadExpertId, advisorExpertIds, confidence, reason] = expected;
    expect(decision).toEqual({ source, leadExpertId, advisorExpertIds, confidence, reason: reasons[reason] });
    expect(describeExpertRouting(decision, experts)).toBe(summary);
  });

  it("names only the thirteen experts, in profile order, in both tables", () => {
    const ids = experts.map((expert) => expert.id);
    expect(expertRoutingSignals.map((entry) => entry.expertId)).toEqual(ids);
    expect(Object.keys(expertAdvisorCompanions).sort()).toEqual([...ids].sort());
    for (const [lead, companions] of Object.entries(expertAdvisorCompanions)) {
      expect(companions.every((id) => ids.includes(id) && id !== lead)).toBe(true);
    }
    for (const { patterns } of expertRoutingSignals) expect(patterns.every(({ pattern }) => pattern.unicode)).toBe(true);
  });
});

describe("describeExpertRouting", () => {
  it("names an unknown lead generically and leaves out advisors without a profile", () => {
    const decision: ExpertRoutingDecision = {
      source: "automatic",
      leadExpertId: "retired-expert",
      advisorExpertIds: ["gone", "study-planning"],
      confidence: "high",
      reason: reasons.automatic,
    };
    expect(describeExpertRouting(decision, experts)).toBe("已安排相关专家负责，并请学习计划专家补充建议");
    expect(describeExpertRouting({ ...decision, source: "manual", advisorExpertIds: ["gone"] }, experts)).toBe("按您的选择由相关专家负责");
  });
});
