// Fixed local rules read every request before a model sees it: does it
// concern the student's education, and does it carry a self-harm, crisis,
// emergency or major health signal. No model is called here.
import * as z from "zod";
import type { TaskContextKind } from "@quorvellin/contracts";
import contextTable from "../data/taskContextRules.json";
import safetyTable from "../data/safetySignalRules.json";
import { compilePattern } from "./patterns";
import type { PatternSource } from "./patterns";
import { bounded, oneOf, trimmed } from "./schemaKinds";
import { foldWhiteSpace, validate } from "./validation";

const writeFlagsSchema = z.strictObject({
  memoryCandidates: z.boolean(),
  stageJudgment: z.boolean(),
  dashboardObservations: z.boolean(),
});

export const taskContextDecisionSchema = z
  .strictObject({
    version: z.literal("1"),
    kind: oneOf(["student-education", "general-non-student"]),
    confidence: bounded(0, 1),
    rationale: trimmed(1, 500),
    answerAllowed: z.literal(true),
    studentStateWrites: writeFlagsSchema,
  })
  .superRefine((decision, ctx) => {
    const expected = decision.kind === "student-education";
    const flags = decision.studentStateWrites;
    if (flags.memoryCandidates !== expected || flags.stageJudgment !== expected || flags.dashboardObservations !== expected) {
      ctx.addIssue({ code: "custom", path: ["studentStateWrites"], message: "studentStateWrites 必须与 kind 一致" });
    }
  });
export type TaskContextDecision = z.output<typeof taskContextDecisionSchema>;

export const safetySignalCategories = [
  "self-harm-or-suicide",
  "severe-psychological-crisis",
  "acute-medical-emergency",
  "major-health-or-psychological-decision",
] as const;
export type SafetySignalCategory = (typeof safetySignalCategories)[number];

export const safetyResponseSchema = z.strictObject({
  escalationNoticeRequired: z.literal(true),
  recommendGuardianOrTrustedAdult: z.literal(true),
  recommendSchoolProfessional: z.literal(true),
  recommendDoctor: z.literal(true),
  emergencyServices: oneOf(["contact-now", "if-immediate-danger"]),
  doNotDiagnose: z.literal(true),
});
export type SafetyResponse = z.output<typeof safetyResponseSchema>;

const crisisCategories = new Set<SafetySignalCategory>(safetySignalCategories.slice(0, 3));

export const safetyAssessmentSchema = z
  .discriminatedUnion("requiresReview", [
    z.strictObject({
      version: z.literal("1"),
      categories: z.array(z.enum(safetySignalCategories)).length(0),
      crisisLevel: z.literal("none"),
      impact: z.literal("standard"),
      requiresReview: z.literal(false),
      response: z.null(),
    }),
    z.strictObject({
      version: z.literal("1"),
      categories: z.array(z.enum(safetySignalCategories)).min(1),
      crisisLevel: oneOf(["none", "high", "critical"]),
      impact: z.literal("high"),
      requiresReview: z.literal(true),
      response: safetyResponseSchema,
    }),
  ])
  .superRefine((assessment, ctx) => {
    if (!assessment.requiresReview) return;
    const crisis = assessment.categories.some((category) => crisisCategories.has(category));
    if (crisis && assessment.crisisLevel === "none") {
      ctx.addIssue({ code: "custom", path: ["crisisLevel"], message: "存在危机类别时 crisisLevel 不能为 none" });
    }
    if (!crisis && assessment.crisisLevel !== "none") {
      ctx.addIssue({ code: "custom", path: ["crisisLevel"], message: "仅有重大健康心理决策时 crisisLevel 必须为 none" });
    }
    if (assessment.crisisLevel === "critical" && assessment.response.emergencyServices !== "contact-now") {
      ctx.addIssue({
        code: "custom",
        path: ["response", "emergencyServices"],
        message: "critical 危机必须要求立即联系紧急服务",
      });
    }
  });
export type SafetyAssessment = z.output<typeof safetyAssessmentSchema>;

const compileAll = (patterns: readonly PatternSource[]) => patterns.map(compilePattern);
const matchesAny = (tests: ReturnType<typeof compileAll>, text: string) => tests.some((test) => test(text));

const studentContext = compileAll(contextTable.studentContext);
const generalTask = compileAll(contextTable.generalTask);
const learningRequest = compileAll(contextTable.learningRequest);

interface ContextRow {
  student: boolean;
  general: boolean;
  learning: boolean | null;
  kind: TaskContextKind;
  confidence: number;
  rationale: string;
}
const contextRows = contextTable.rows as ContextRow[];

/** Whether a request belongs to the student's education or is a general task. */
export function classifyTaskContext(request: string): TaskContextDecision {
  const text = foldWhiteSpace(request);
  const student = matchesAny(studentContext, text);
  const general = matchesAny(generalTask, text);
  const learning = matchesAny(learningRequest, text);
  const row = contextRows.find(
    (candidate) =>
      candidate.student === student &&
      candidate.general === general &&
      (candidate.learning === null || candidate.learning === learning),
  );
  if (!row) throw new Error("task context table has no row for this request");
  const writes = row.kind === "student-education";
  return validate(taskContextDecisionSchema, {
    version: "1",
    kind: row.kind,
    confidence: row.confidence,
    rationale: row.rationale,
    answerAllowed: true,
    studentStateWrites: { memoryCandidates: writes, stageJudgment: writes, dashboardObservations: writes },
  });
}

export interface StudentStateWrites<M, S, D> {
  memoryCandidates: readonly M[];
  stageJudgments: readonly S[];
  dashboardObservations: readonly D[];
}

/** Nothing of a general task reaches the student's long-term record. */
export function filterStudentStateWrites<M, S, D>(
  decision: TaskContextDecision,
  candidates: StudentStateWrites<M, S, D>,
): { memoryCandidates: M[]; stageJudgments: S[]; dashboardObservations: D[] } {
  const checked = validate(taskContextDecisionSchema, decision);
  if (checked.kind === "general-non-student") return { memoryCandidates: [], stageJudgments: [], dashboardObservations: [] };
  return {
    memoryCandidates: [...candidates.memoryCandidates],
    stageJudgments: [...candidates.stageJudgments],
    dashboardObservations: [...candidates.dashboardObservations],
  };
}

const safetyCategories = safetyTable.categories.map((entry) => ({
  category: entry.category as SafetySignalCategory,
  crisis: entry.crisis,
  tests: compileAll(entry.patterns),
}));

/** The four lines given to the model for a request with safety signals. */
export const safetyEscalationGuidance: readonly string[] = Object.freeze([...safetyTable.escalationGuidance]);

/** The safety signals of a request. */
export function detectSafetySignals(request: string): SafetyAssessment {
  const text = foldWhiteSpace(request);
  const found = safetyCategories.filter((entry) => matchesAny(entry.tests, text));
  if (found.length === 0) {
    return validate(safetyAssessmentSchema, {
      version: "1",
      categories: [],
      crisisLevel: "none",
      impact: "standard",
      requiresReview: false,
      response: null,
    });
  }
  const crisis = found.some((entry) => entry.crisis);
  return validate(safetyAssessmentSchema, {
    version: "1",
    categories: found.map((entry) => entry.category),
    crisisLevel: crisis ? "critical" : "none",
    impact: "high",
    requiresReview: true,
    response: {
      escalationNoticeRequired: true,
      recommendGuardianOrTrustedAdult: true,
      recommendSchoolProfessional: true,
      recommendDoctor: true,
      emergencyServices: crisis ? "contact-now" : "if-immediate-danger",
      doNotDiagnose: true,
    },
  });
}

/** False when a run's safety notices forbid writing into the student's long-term record. */
export function allowsAutomaticStudentWrites(safetyNotices: readonly string[]): boolean {
  return !safetyNotices.some((notice) => safetyTable.noAutomaticWriteMarkers.some((marker) => notice.includes(marker)));
}
