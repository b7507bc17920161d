// The output contracts of the six built-in skills. The first three are open
// objects (undeclared members are dropped) because their member names are the
// stored artifact format; the decision variants of the automations are closed.
import * as z from "zod";
import { scheduledTaskScheduleSchema, stageReviewSignalSchema, timestampSchema } from "@quorvellin/contracts";
import { interactiveLessonSchema, normalizeLesson } from "./interactiveLesson";
import { bounded, items, oneOf, trimmed, whole } from "./schemaKinds";

/** Identifier text: trimmed, 1 to 128 characters, any characters. */
export const identifierText = trimmed(1, 128);
/** Required text: trimmed, at least one character. */
export const requiredText = trimmed(1);
/** A confidence from 0 to 1 inclusive. */
export const confidenceValue = bounded(0, 1);

const identifiers = (min = 0, max?: number) => items(identifierText, min, max);
const texts = () => items(requiredText);

function citedOnlyFrom(
  ctx: z.RefinementCtx,
  allowed: readonly string[],
  cited: readonly string[],
  path: PropertyKey[],
  message: string,
) {
  const known = new Set(allowed);
  cited.forEach((id, index) => {
    if (!known.has(id)) ctx.addIssue({ code: "custom", path: [...path, index], message });
  });
}

const reviewSuggestionSchema = z.object({
  reason: trimmed(1, 1000),
  reviewAfterDays: whole(1, 30),
  openingQuestion: trimmed(1, 500),
  retrievalCues: items(trimmed(1, 500), 1, 4),
  sourceIds: identifiers(1, 20),
});

const immediateLearningShape = z
  .object({
    knowledgePoint: requiredText,
    sourceIds: identifiers(1),
    confirmedFacts: texts(),
    observations: texts(),
    hypotheses: texts(),
    explanation: z.object({ method: requiredText, content: requiredText }),
    selfCheck: items(z.object({ prompt: requiredText, expectedKeyPoints: items(requiredText, 1) }), 2, 4),
    proposedRecord: requiredText,
    reviewSuggestion: reviewSuggestionSchema.nullable().optional(),
    interactiveLesson: interactiveLessonSchema.nullable().optional(),
  })
  .superRefine((output, ctx) => {
    if (!output.reviewSuggestion) return;
    citedOnlyFrom(
      ctx,
      output.sourceIds,
      output.reviewSuggestion.sourceIds,
      ["reviewSuggestion", "sourceIds"],
      "复习建议只能引用本次即时学习输出的 sourceIds",
    );
  });

// The lesson is repaired before the check, as the prompt's own example invites slips.
export const immediateLearningOutputSchema = z.preprocess((value) => {
  if (typeof value !== "object" || value === null || Array.isArray(value) || !("interactiveLesson" in value)) return value;
  return { ...value, interactiveLesson: normalizeLesson((value as { interactiveLesson: unknown }).interactiveLesson) };
}, immediateLearningShape);
export type ImmediateLearningOutput = z.output<typeof immediateLearningShape>;

export const documentOrganizationOutputSchema = z.object({
  sourceIds: identifiers(1),
  summary: requiredText,
  classifications: items(
    z.object({ sourceId: identifierText, category: requiredText, rationale: requiredText, confidence: confidenceValue }),
    1,
  ),
  extractedRecords: items(z.object({ title: requiredText, content: requiredText, sourceIds: identifiers(1) })),
  proposedFiling: items(
    z.object({ sourceId: identifierText, destination: requiredText, operation: z.literal("copy-reference") }),
    1,
  ),
});
export type DocumentOrganizationOutput = z.output<typeof documentOrganizationOutputSchema>;

export const openAnalysisOutputSchema = z.object({
  question: requiredText,
  sourceIds: identifiers(1),
  facts: items(z.object({ statement: requiredText, sourceIds: identifiers(1) })),
  observations: texts(),
  hypotheses: items(z.object({ statement: requiredText, confidence: confidenceValue, test: requiredText })),
  recommendations: items(z.object({ action: requiredText, rationale: requiredText, reversible: z.boolean() })),
  unknowns: texts(),
});
export type OpenAnalysisOutput = z.output<typeof openAnalysisOutputSchema>;

export const scheduledTaskOutputSchema = z
  .object({
    action: oneOf(["create", "update", "cancel", "clarify"]),
    targetTaskId: identifierText.nullable(),
    instruction: requiredText,
    schedule: scheduledTaskScheduleSchema,
    dueAt: timestampSchema.nullable(),
    summary: requiredText,
    clarificationQuestion: requiredText.nullable(),
    sourceIds: identifiers(1),
  })
  .superRefine((output, ctx) => {
    const issue = (member: string, message: string) => ctx.addIssue({ code: "custom", path: [member], message });
    if (output.action === "create" && output.targetTaskId !== null) {
      issue("targetTaskId", "create 操作的 targetTaskId 必须为 null");
    }
    if ((output.action === "update" || output.action === "cancel") && output.targetTaskId === null) {
      issue("targetTaskId", `${output.action} 操作必须指定 targetTaskId`);
    }
    if (output.action === "clarify" && output.clarificationQuestion === null) {
      issue("clarificationQuestion", "clarify 操作必须提供 clarificationQuestion");
    }
    if (output.action !== "clarify" && output.clarificationQuestion !== null) {
      issue("clarificationQuestion", "非 clarify 操作的 clarificationQuestion 必须为 null");
    }
  });
export type ScheduledTaskOutput = z.output<typeof scheduledTaskOutputSchema>;

const noSignals = items(stageReviewSignalSchema, 0, 0).default(() => []);

export const stageReviewOutputSchema = z
  .discriminatedUnion("decision", [
    z.strictObject({
      decision: z.literal("create"),
      title: trimmed(1, 160),
      summary: trimmed(1, 20000),
      sourceIds: identifiers(1),
      signals: items(stageReviewSignalSchema, 0, 5).default(() => []),
      followUpQuestion: z.null(),
    }),
    z.strictObject({
      decision: z.literal("ask_update"),
      title: z.null(),
      summary: z.null(),
      sourceIds: identifiers(),
      signals: noSignals,
      followUpQuestion: trimmed(1, 500),
    }),
    z.strictObject({
      decision: z.literal("skip"),
      title: z.null(),
      summary: z.null(),
      sourceIds: identifiers(),
      signals: noSignals,
      followUpQuestion: z.null(),
    }),
  ])
  .superRefine((output, ctx) => {
    if (output.decision !== "create") return;
    output.signals.forEach((signal, signalIndex) =>
      citedOnlyFrom(ctx, output.sourceIds, signal.sourceIds, ["signals", signalIndex, "sourceIds"], "阶段趋势只能引用本次复盘 sourceIds"),
    );
  });
export type StageReviewOutput = z.output<typeof stageReviewOutputSchema>;

export const scheduledTaskExecutionOutputSchema = z.discriminatedUnion("decision", [
  z.strictObject({
    decision: z.literal("execute"),
    summary: trimmed(1, 20000),
    sourceIds: identifiers(1),
    nextDueAt: timestampSchema.nullable(),
  }),
  z.strictObject({ decision: z.literal("ask_update"), followUpQuestion: trimmed(1, 500) }),
  z.strictObject({ decision: z.literal("skip"), reason: trimmed(1, 1000) }),
]);
export type ScheduledTaskExecutionOutput = z.output<typeof scheduledTaskExecutionOutputSchema>;
