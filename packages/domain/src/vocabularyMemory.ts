// A student's vocabulary items scheduled by spaced repetition. The back end
// only validates and stores; every schedule is computed here, and every record
// leaves through its schema. Times are written as UTC text with milliseconds,
// the form in which the back end compares them character by character.
import {
  parse,
  quickVocabularyItem,
  quickVocabularyItemInPlace,
  vocabularyItemRecordSchema,
  vocabularyReviewLogRecordSchema,
  vocabularyScheduleRecordSchema,
  timestampSchema,
} from "@quorvellin/contracts";
import type {
  PracticeMode,
  ReviewRating,
  SchedulePhase,
  VocabularyItemRecord,
  VocabularyReviewLogRecord,
  VocabularyScheduleRecord,
} from "@quorvellin/contracts";
import { fsrs, Rating, State } from "ts-fsrs";
import type { Card, Grade } from "ts-fsrs";
import type * as z from "zod";
import { compareText } from "./productState";

// The comparison form of a vocabulary term: two spellings of one word or
// phrase (width, case, spacing) are the same term.
export function normalizeTerm(term: string): string {
  return term.normalize("NFKC").trim().replace(/\s+/g, " ").toLowerCase();
}

// Everything not set here is the library's default and part of the schedule:
// the FSRS-6 weights and short-term scheduling.
const scheduler = fsrs({
  request_retention: 0.9,
  maximum_interval: 36500,
  enable_fuzz: false,
  enable_short_term: true,
  learning_steps: ["1m", "10m"],
  relearning_steps: ["10m"],
});

const gradeOfRating: Record<ReviewRating, Grade> = {
  forgotten: Rating.Again,
  uncertain: Rating.Hard,
  recalled: Rating.Good,
  mastered: Rating.Easy,
};

const stateOfPhase: Record<SchedulePhase, State> = {
  new: State.New,
  learning: State.Learning,
  review: State.Review,
  relearning: State.Relearning,
};

const phaseOfState: Record<State, SchedulePhase> = {
  [State.New]: "new",
  [State.Learning]: "learning",
  [State.Review]: "review",
  [State.Relearning]: "relearning",
};

/** A time as the back end compares it: UTC with milliseconds. */
function instantText(time: Date | string): string {
  const date = typeof time === "string" ? new Date(parse(timestampSchema, time)) : time;
  return date.toISOString();
}

function cardOf(schedule: VocabularyScheduleRecord): Card {
  return {
    due: new Date(schedule.dueAt),
    stability: schedule.stabilityDays,
    difficulty: schedule.difficulty,
    elapsed_days: schedule.elapsedDays,
    scheduled_days: schedule.scheduledDays,
    learning_steps: schedule.learningStep,
    reps: schedule.reviewCount,
    lapses: schedule.lapseCount,
    state: stateOfPhase[schedule.phase],
    ...(schedule.lastReviewedAt === undefined ? {} : { last_review: new Date(schedule.lastReviewedAt) }),
  };
}

function scheduleOf(card: Card): VocabularyScheduleRecord {
  return parse(vocabularyScheduleRecordSchema, {
    schemaVersion: 1,
    dueAt: card.due.toISOString(),
    stabilityDays: card.stability,
    difficulty: card.difficulty,
    elapsedDays: card.elapsed_days,
    scheduledDays: card.scheduled_days,
    learningStep: card.learning_steps,
    reviewCount: card.reps,
    lapseCount: card.lapses,
    phase: phaseOfState[card.state],
    ...(card.last_review === undefined ? {} : { lastReviewedAt: card.last_review.toISOString() }),
  });
}

// Every item this module has checked is frozen and remembered, so checking
// the same object again cannot be out of date: a due list followed by the due
// test over thousands of items parses each item once.
const checkedItems = new WeakSet<object>();

function remembered(item: VocabularyItemRecord): VocabularyItemRecord {
  Object.freeze(item.schedule);
  checkedItems.add(Object.freeze(item));
  return item;
}

/** The item checked against its schema, frozen; an item checked before is handed back as it is. */
export function checkedVocabularyItem(item: unknown): VocabularyItemRecord {
  if (typeof item === "object" && item !== null && checkedItems.has(item)) return item as VocabularyItemRecord;
  return remembered(quickVocabularyItem(item) ?? parse(vocabularyItemRecordSchema, item));
}

/**
 * `checkedVocabularyItem` for a value no one else holds, such as an item of a
 * parsed answer: one already in its checked form is frozen and kept itself
 * rather than copied, which spares a word list thousands of copies.
 */
export function checkedVocabularyItemInPlace(item: unknown): VocabularyItemRecord {
  return remembered(quickVocabularyItemInPlace(item) ?? parse(vocabularyItemRecordSchema, item));
}

const optionalMembers = ["lemma", "partOfSpeech", "sourceSentence", "sourceTitle", "phonetic", "note"] as const;

// What a caller may give: an unknown member fails like any closed record.
const newItemInputSchema = vocabularyItemRecordSchema
  .pick({
    id: true,
    workspaceId: true,
    studentId: true,
    term: true,
    meaning: true,
    lemma: true,
    partOfSpeech: true,
    sourceSentence: true,
    sourceTitle: true,
    phonetic: true,
    note: true,
  })
  .extend({ createdAt: timestampSchema.optional() });

export type NewVocabularyItem = z.input<typeof newItemInputSchema>;

/** A new active item, due at its creation time so that it is practised at once. */
export function createVocabularyItem(input: NewVocabularyItem): VocabularyItemRecord {
  const given = parse(newItemInputSchema, input);
  const createdAt = instantText(given.createdAt ?? new Date());
  const item: Record<string, unknown> = {
    id: given.id,
    workspaceId: given.workspaceId,
    studentId: given.studentId,
    term: given.term,
    normalizedTerm: normalizeTerm(given.term),
    meaning: given.meaning,
  };
  for (const member of optionalMembers) {
    if (given[member] !== undefined) item[member] = given[member];
  }
  return checkedVocabularyItem({
    ...item,
    status: "active",
    schedule: {
      schemaVersion: 1,
      dueAt: createdAt,
      stabilityDays: 0,
      difficulty: 0,
      elapsedDays: 0,
      scheduledDays: 0,
      learningStep: 0,
      reviewCount: 0,
      lapseCount: 0,
      phase: "new",
    },
    createdAt,
    updatedAt: createdAt,
  });
}

export interface VocabularyReviewInput {
  item: VocabularyItemRecord;
  rating: ReviewRating;
  practiceMode?: PracticeMode;
  reviewLogId: string;
  reviewedAt?: Date | string;
}

export interface VocabularyReviewResult {
  item: VocabularyItemRecord;
  reviewLog: VocabularyReviewLogRecord;
}

/**
 * The item after one review and the log that goes with it; the back end takes
 * the pair only when the review time, the item's update time and the
 * schedule's last review are one text, which holds since all three are
 * written here from one instant.
 */
export function reviewVocabularyItem({
  item,
  rating,
  practiceMode = "self_assessment",
  reviewLogId,
  reviewedAt,
}: VocabularyReviewInput): VocabularyReviewResult {
  const current = checkedVocabularyItem(item);
  // A clock set back behind the last review would give the scheduler a
  // negative interval, which it refuses; such a review counts as made at the
  // last review, so the word's history never runs backwards.
  const requestedText = instantText(reviewedAt ?? new Date());
  const lastText = current.schedule.lastReviewedAt;
  const reviewedText =
    lastText !== undefined && Date.parse(lastText) > Date.parse(requestedText) ? instantText(lastText) : requestedText;
  const next = scheduler.next(cardOf(current.schedule), new Date(reviewedText), gradeOfRating[rating]).card;
  const schedule = scheduleOf(next);
  const reviewed = checkedVocabularyItem({ ...current, schedule, updatedAt: reviewedText });
  const reviewLog = parse(vocabularyReviewLogRecordSchema, {
    id: reviewLogId,
    vocabularyItemId: reviewed.id,
    workspaceId: reviewed.workspaceId,
    studentId: reviewed.studentId,
    rating,
    practiceMode,
    previousDueAt: current.schedule.dueAt,
    nextDueAt: schedule.dueAt,
    scheduledDays: schedule.scheduledDays,
    reviewedAt: reviewedText,
  });
  return { item: reviewed, reviewLog };
}

/** True for an active item whose due time is at or before `now`. */
export function isVocabularyDue(item: VocabularyItemRecord, now: Date | string = new Date()): boolean {
  const parsed = checkedVocabularyItem(item);
  const nowMs = typeof now === "string" ? Date.parse(instantText(now)) : now.getTime();
  return parsed.status === "active" && Date.parse(parsed.schedule.dueAt) <= nowMs;
}

/** The active items by due time, then creation time, both compared as text; items not yet due stay. */
export function sortDueVocabulary(items: readonly VocabularyItemRecord[]): VocabularyItemRecord[] {
  return items
    .map(checkedVocabularyItem)
    .filter((item) => item.status === "active")
    .sort((a, b) => {
      const due = compareText(a.schedule.dueAt, b.schedule.dueAt);
      return due !== 0 ? due : compareText(a.createdAt, b.createdAt);
    });
}

export interface VocabularyCandidate {
  term: string;
  meaning: string;
  sourceSentence?: string;
}

export interface VocabularyListIssue {
  line: number;
  message: string;
}

export interface VocabularyListParse {
  candidates: VocabularyCandidate[];
  issues: VocabularyListIssue[];
}

const headerTerms = new Set(["word", "term", "单词", "词汇"]);
const headerMeanings = new Set(["meaning", "definition", "含义", "释义"]);
const partSeparator = /\t|\s*[|｜]\s*/;

/** Candidates of a pasted list, one per line; every problem is an issue of its line, never a failure. */
export function parseVocabularyList(text: string, limit = 30): VocabularyListParse {
  const candidates: VocabularyCandidate[] = [];
  const issues: VocabularyListIssue[] = [];
  const taken = new Set<string>();
  const lines = text.replace(/\r\n?/g, "\n").split("\n");
  lines.forEach((raw, index) => {
    const line = index + 1;
    const trimmed = raw.trim();
    if (trimmed === "" || trimmed.startsWith("#")) return;
    const parts = trimmed.split(partSeparator).map((part) => part.trim());
    const term = parts[0] ?? "";
    const meaning = parts[1] ?? "";
    if (line === 1 && headerTerms.has(term.toLowerCase()) && headerMeanings.has(meaning.toLowerCase())) return;
    const example = parts.slice(2).join(" | ").trim();
    const normalized = normalizeTerm(term);
    let message: string | undefined;
    if (term === "" || meaning === "") message = "每行需要“单词 | 含义”";
    else if (term.length > 120 || meaning.length > 2000 || example.length > 4000) message = "内容超过允许长度";
    else if (taken.has(normalized)) message = "与本次清单中的单词重复";
    else if (candidates.length >= limit) message = `一次最多导入 ${limit} 个词`;
    if (message !== undefined) {
      issues.push({ line, message });
      return;
    }
    taken.add(normalized);
    candidates.push(example === "" ? { term, meaning } : { term, meaning, sourceSentence: example });
  });
  return { candidates, issues };
}

function plainQuotes(text: string): string {
  return text.replace(/[\u2018\u2019]/g, "'");
}

/** True when the answer spells the item's term, or its lemma, up to width, case, spacing and curly apostrophes. */
export function vocabularyAnswerMatches(answer: string, item: Pick<VocabularyItemRecord, "term" | "lemma">): boolean {
  const given = normalizeTerm(plainQuotes(answer));
  if (given === normalizeTerm(plainQuotes(item.term))) return true;
  return item.lemma !== undefined && given === normalizeTerm(plainQuotes(item.lemma));
}

const clozeGap = "________";

/** The source sentence with the term blanked wherever it occurs, in any case; none when it never occurs. */
export function clozeSentence(item: Pick<VocabularyItemRecord, "term" | "sourceSentence">): string | undefined {
  if (item.sourceSentence === undefined || item.term === "") return undefined;
  const literal = new RegExp(item.term.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&"), "giu");
  if (!literal.test(item.sourceSentence)) return undefined;
  literal.lastIndex = 0;
  return item.sourceSentence.replace(literal, clozeGap);
}
