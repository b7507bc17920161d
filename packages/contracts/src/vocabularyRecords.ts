// Vocabulary items, their spaced-repetition schedule and review logs.
import * as z from "zod";
import { constant, enumeration, integer, number, recordIdSchema, text, timestampSchema } from "./valueKinds";

export const schedulePhaseSchema = enumeration(["new", "learning", "review", "relearning"]);
export const reviewRatingSchema = enumeration(["forgotten", "uncertain", "recalled", "mastered"]);
export const practiceModeSchema = enumeration(["self_assessment", "meaning", "spelling", "cloze", "usage"]);
export const vocabularyItemStatusSchema = enumeration(["active", "archived"]);
export type SchedulePhase = z.output<typeof schedulePhaseSchema>;
export type ReviewRating = z.output<typeof reviewRatingSchema>;
export type PracticeMode = z.output<typeof practiceModeSchema>;
export type VocabularyItemStatus = z.output<typeof vocabularyItemStatusSchema>;

export const vocabularyScheduleRecordSchema = z.strictObject({
  schemaVersion: constant(1),
  dueAt: timestampSchema,
  stabilityDays: number(0, 1000000),
  difficulty: number(0, 10),
  elapsedDays: integer(0, 1000000),
  scheduledDays: integer(0, 1000000),
  learningStep: integer(0, 1000),
  reviewCount: integer(0, 1000000),
  lapseCount: integer(0, 1000000),
  phase: schedulePhaseSchema,
  lastReviewedAt: timestampSchema.optional(),
});
export type VocabularyScheduleRecord = z.output<typeof vocabularyScheduleRecordSchema>;

export const vocabularyItemRecordSchema = z.strictObject({
  id: recordIdSchema,
  workspaceId: recordIdSchema,
  studentId: recordIdSchema,
  term: text(1, 120),
  normalizedTerm: text(1, 120),
  lemma: text(1, 120).optional(),
  partOfSpeech: text(1, 80).optional(),
  meaning: text(1, 2000),
  sourceSentence: text(1, 4000).optional(),
  sourceTitle: text(1, 240).optional(),
  phonetic: text(1, 160).optional(),
  note: text(1, 2000).optional(),
  status: vocabularyItemStatusSchema,
  schedule: vocabularyScheduleRecordSchema,
  createdAt: timestampSchema,
  updatedAt: timestampSchema,
});
export type VocabularyItemRecord = z.output<typeof vocabularyItemRecordSchema>;

export const vocabularyReviewLogRecordSchema = z.strictObject({
  id: recordIdSchema,
  vocabularyItemId: recordIdSchema,
  workspaceId: recordIdSchema,
  studentId: recordIdSchema,
  rating: reviewRatingSchema,
  practiceMode: practiceModeSchema,
  previousDueAt: timestampSchema,
  nextDueAt: timestampSchema,
  scheduledDays: integer(0, 1000000),
  reviewedAt: timestampSchema,
});
export type VocabularyReviewLogRecord = z.output<typeof vocabularyReviewLogRecordSchema>;
