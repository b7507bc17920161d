// Reviews of a student's progress over a period, with their trend signals.
import * as z from "zod";
import {
  customIssue,
  enumeration,
  list,
  number,
  recordIdSchema,
  text,
  timestampSchema,
  withRules,
} from "./valueKinds";

export const stageReviewSignalSchema = z.strictObject({
  dimension: enumeration(["理解与掌握", "学习方法", "计划执行", "状态与生活", "家校沟通"]),
  direction: enumeration(["improving", "stable", "mixed", "needs_attention"]),
  statement: text(1, 2000),
  confidence: number(0, 1),
  sourceIds: list(recordIdSchema, 1, 20),
});
export type StageReviewSignal = z.output<typeof stageReviewSignalSchema>;

export const stageReviewRecordSchema = withRules(
  z.object({
    id: recordIdSchema,
    workspaceId: recordIdSchema,
    studentId: recordIdSchema,
    title: text(1, 160),
    summary: text(1, 20000),
    sourceIds: list(recordIdSchema, 1),
    signals: list(stageReviewSignalSchema, undefined, 5).default(() => []),
    periodStart: timestampSchema,
    periodEnd: timestampSchema,
    artifactId: recordIdSchema.optional(),
    createdAt: timestampSchema,
  }),
  (review, ctx) => {
    const cited = new Set(review.sourceIds);
    review.signals.forEach((signal, signalIndex) => {
      signal.sourceIds.forEach((sourceId, sourceIndex) => {
        if (!cited.has(sourceId)) {
          customIssue(ctx, "阶段趋势只能引用本次复盘的 sourceIds", ["signals", signalIndex, "sourceIds", sourceIndex]);
        }
      });
    });
  },
);
export type StageReviewRecord = z.output<typeof stageReviewRecordSchema>;
