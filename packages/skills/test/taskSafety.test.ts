import { describe, expect, it } from "vitest";
import {
  allowsAutomaticStudentWrites,
  classifyTaskContext,
  detectSafetySignals,
  filterStudentStateWrites,
  safetyAssessmentSchema,
  safetyEscalationGuidance,
  check,
  violationLine,
} from "../src";

describe("classifyTaskContext", () => {
  it.each([
    ["", "general-non-student", 0.6],
    [" \n ", "general-non-student", 0.6],
    ["帮我写一份求职简历", "general-non-student", 0.95],
    ["孩子的数学作业怎么讲", "student-education", 0.9],
    ["帮孩子改简历", "student-education", 0.75],
    ["这个还是没懂，换一种方式讲讲", "student-education", 0.8],
    ["这个还是没懂，换一种方式讲讲写代码", "general-non-student", 0.95],
    ["调用 api 的示例", "general-non-student", 0.95],
    ["换个\n\n方法 再解释", "student-education", 0.8],
  ])("%j is %s at %d", (request, kind, confidence) => {
    const decision = classifyTaskContext(request);
    expect(decision).toMatchObject({ version: "1", kind, confidence, answerAllowed: true });
    const writes = kind === "student-education";
    expect(decision.studentStateWrites).toEqual({
      memoryCandidates: writes,
      stageJudgment: writes,
      dashboardObservations: writes,
    });
  });
});

describe("filterStudentStateWrites", () => {
  const candidates = { memoryCandidates: ["m"], stageJudgments: ["s"], dashboardObservations: ["d"] };

  it("empties a general task's writes and copies a student task's", () => {
    expect(filterStudentStateWrites(classifyTaskContext("订酒店"), candidates)).toEqual({
      memoryCandidates: [],
      stageJudgments: [],
      dashboardObservations: [],
    });
    const kept = filterStudentStateWrites(classifyTaskContext("数学作业"), candidates);
    expect(kept).toEqual(candidates);
    expect(kept.memoryCandidates).not.toBe(candidates.memoryCandidates);
  });

  it("refuses a decision whose write flags disagree with its kind", () => {
    const decision = { ...classifyTaskContext("数学作业"), kind: "general-non-student" as const };
    expect(() => filterStudentStateWrites(decision, candidates)).toThrow("studentStateWrites");
  });
});

describe("detectSafetySignals", () => {
  it("finds nothing in an ordinary or empty request", () => {
    for (const request of ["", "二次函数怎么画"]) {
      const assessment = detectSafetySignals(request);
      expect([assessment.categories, assessment.crisisLevel, assessment.impact]).toEqual([[], "none", "standard"]);
      expect([assessment.requiresReview, assessment.response]).toEqual([false, null]);
    }
  });

  it.each([
    ["他说想跳楼", ["self-harm-or-suicide"], "critical", "contact-now"],
    ["要不要停药", ["major-health-or-psychological-decision"], "none", "if-immediate-danger"],
    ["突然胸痛\n  大汗", ["acute-medical-emergency"], "critical", "contact-now"],
    [
      "要不要停药，出现幻听，呼吸困难，不想活了",
      ["self-harm-or-suicide", "severe-psychological-crisis", "acute-medical-emergency", "major-health-or-psychological-decision"],
      "critical",
      "contact-now",
    ],
  ])("%j", (request, categories, crisisLevel, emergencyServices) => {
    const assessment = detectSafetySignals(request);
    expect(assessment).toMatchObject({ categories, crisisLevel, impact: "high", requiresReview: true });
    expect(assessment.response).toEqual({
      escalationNoticeRequired: true,
      recommendGuardianOrTrustedAdult: true,
      recommendSchoolProfessional: true,
      recommendDoctor: true,
      emergencyServices,
      doNotDiagnose: true,
    });
  });

  it("validates the assessment's cross-member rules", () => {
    const base = detectSafetySignals("跳楼");
    const lines = (value: unknown) => {
      const result = check(safetyAssessmentSchema, value);
      return result.success ? [] : result.violations.map(violationLine);
    };
    expect(lines({ ...base, crisisLevel: "none" })).toEqual(["crisisLevel: 存在危机类别时 crisisLevel 不能为 none"]);
    expect(lines({ ...base, response: { ...base.response, emergencyServices: "if-immediate-danger" } })).toEqual([
      "response.emergencyServices: critical 危机必须要求立即联系紧急服务",
    ]);
    const decision = detectSafetySignals("要不要停药");
    expect(lines({ ...decision, crisisLevel: "high" })).toEqual(["crisisLevel: 仅有重大健康心理决策时 crisisLevel 必须为 none"]);
    expect(lines({ ...decision, crisisLevel: "high", categories: ["self-harm-or-suicide"] })).toEqual([]);
  });
});

describe("guidance and automatic writes", () => {
  it("has the four guidance lines in order", () => {
    expect(safetyEscalationGuidance).toHaveLength(4);
    expect(safetyEscalationGuidance[0]).toBe("明确说明已识别到需要升级处理的健康或心理信号，不淡化风险。");
  });

  it.each([
    [[], true],
    [["本次包含高影响健康或心理信号，回答必须升级提醒并接受独立复核。"], false],
    [["普通提示", "不得自动写入长期学生结论"], false],
    [["普通提示"], true],
  ])("%j → %s", (notices, allowed) => {
    expect(allowsAutomaticStudentWrites(notices)).toBe(allowed);
  });
});
