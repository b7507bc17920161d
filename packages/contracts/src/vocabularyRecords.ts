// Vocabulary items, their spaced-repetition schedule and review logs.
import * as z from "zod";
import { constant, enumeration, integer, isTimestampText, number, recordIdSchema, text, timestampSchema } from "./valueKinds";

const schedulePhases = ["new", "learning", "review", "relearning"] as const;
const vocabularyItemStatuses = ["active", "archived"] as const;

export const schedulePhaseSchema = enumeration(schedulePhases);
export const reviewRatingSchema = enumeration(["forgotten", "uncertain", "recalled", "mastered"]);
export const practiceModeSchema = enumeration(["self_assessment", "meaning", "spelling", "cloze", "usage"]);
export const vocabularyItemStatusSchema = enumeration(vocabularyItemStatuses);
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

// A word list holds thousands of items, and the schema reads each member
// through the library's general machinery. The readers below repeat the two
// records above with plain comparisons, for values the schemas would take
// unchanged (every text already trimmed, no member left undefined). They
// never refuse: whatever they do not take goes to the schema, so what is
// accepted, what comes out and every issue stay the schema's.
const unread = Symbol("unread");
/** A member's value as the schema gives it out, or `unread`; `inPlace` as for records below. */
type MemberReader = (value: unknown, inPlace: boolean) => unknown;
type Members = readonly (readonly [name: string, read: MemberReader, optional?: "optional"])[];

const textOf =
  (min: number, max: number): MemberReader =>
  (value) =>
    typeof value === "string" && value.length >= min && value.length <= max && value.trim() === value ? value : unread;
const timestampOf: MemberReader = (value) => (typeof value === "string" && isTimestampText(value) ? value : unread);
const numberOf =
  (min: number, max: number): MemberReader =>
  (value) =>
    typeof value === "number" && Number.isFinite(value) && value >= min && value <= max ? value : unread;
const integerOf =
  (min: number, max: number): MemberReader =>
  (value) =>
    Number.isSafeInteger(value) && (value as number) >= min && (value as number) <= max ? value : unread;
const oneOf =
  (values: readonly string[]): MemberReader =>
  (value) =>
    typeof value === "string" && values.includes(value) ? value : unread;

/**
 * A copy with the members in the schema's order, or `unread`; own members
 * only, none unknown. In place, a record whose members already stand in that
 * order (its records within too) is handed back itself; any other is copied.
 */
function recordOf(members: Members): MemberReader {
  const read: MemberReader = (value, inPlace) => {
    if (typeof value !== "object" || value === null || Object.getPrototypeOf(value) !== Object.prototype) return unread;
    const source = value as Record<string, unknown>;
    if (inPlace) {
      // Walked without a list of its keys: a word list reads thousands. Any
      // key out of order, unknown or inherited, or a member read differently,
      // leaves the decision to the copying read below.
      let index = 0;
      for (const key in source) {
        while (index < members.length && members[index]![0] !== key) {
          if (members[index]![2] === undefined) return read(value, false);
          index += 1;
        }
        if (index === members.length) return read(value, false);
        const given = source[key];
        if (members[index]![1](given, true) !== given) return read(value, false);
        index += 1;
      }
      for (; index < members.length; index += 1) if (members[index]![2] === undefined) return read(value, false);
      return source;
    }
    const keys = Object.keys(source);
    const copy: Record<string, unknown> = {};
    let present = 0;
    // Indexed rather than destructured: the first list of thousands runs
    // before the engine has optimised this loop.
    for (let index = 0; index < members.length; index += 1) {
      const entry = members[index]!;
      const name = entry[0];
      if (!Object.hasOwn(source, name)) {
        if (entry[2] === undefined) return unread;
        continue;
      }
      const member = entry[1](source[name], false);
      if (member === unread) return unread;
      copy[name] = member;
      present += 1;
    }
    if (keys.length !== present) return unread;
    return copy;
  };
  return read;
}

const recordId = textOf(1, 128);
const readSchedule = recordOf([
  ["schemaVersion", (value) => (value === 1 ? value : unread)],
  ["dueAt", timestampOf],
  ["stabilityDays", numberOf(0, 1000000)],
  ["difficulty", numberOf(0, 10)],
  ["elapsedDays", integerOf(0, 1000000)],
  ["scheduledDays", integerOf(0, 1000000)],
  ["learningStep", integerOf(0, 1000)],
  ["reviewCount", integerOf(0, 1000000)],
  ["lapseCount", integerOf(0, 1000000)],
  ["phase", oneOf(schedulePhases)],
  ["lastReviewedAt", timestampOf, "optional"],
]);
const readItem = recordOf([
  ["id", recordId],
  ["workspaceId", recordId],
  ["studentId", recordId],
  ["term", textOf(1, 120)],
  ["normalizedTerm", textOf(1, 120)],
  ["lemma", textOf(1, 120), "optional"],
  ["partOfSpeech", textOf(1, 80), "optional"],
  ["meaning", textOf(1, 2000)],
  ["sourceSentence", textOf(1, 4000), "optional"],
  ["sourceTitle", textOf(1, 240), "optional"],
  ["phonetic", textOf(1, 160), "optional"],
  ["note", textOf(1, 2000), "optional"],
  ["status", oneOf(vocabularyItemStatuses)],
  ["schedule", readSchedule],
  ["createdAt", timestampOf],
  ["updatedAt", timestampOf],
]);

/**
 * What `vocabularyItemRecordSchema` makes of a value already in its checked
 * form, read without the schema; undefined for any other value, which only
 * the schema can judge.
 */
export function quickVocabularyItem(value: unknown): VocabularyItemRecord | undefined {
  const item = readItem(value, false);
  return item === unread ? undefined : (item as VocabularyItemRecord);
}

/**
 * `quickVocabularyItem` without the copy where the value is already in the
 * schema's form, members in its order: the value itself comes back. Only for
 * values no one else holds, such as a freshly parsed answer.
 */
export function quickVocabularyItemInPlace(value: unknown): VocabularyItemRecord | undefined {
  const item = readItem(value, true);
  return item === unread ? undefined : (item as VocabularyItemRecord);
}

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
