import { describe, expect, it } from "vitest";
import type { ReviewRating, VocabularyItemRecord } from "@quorvellin/contracts";
import {
  checkedVocabularyItemInPlace,
  clozeSentence,
  createVocabularyItem,
  isVocabularyDue,
  normalizeTerm,
  parseVocabularyList,
  reviewVocabularyItem,
  sortDueVocabulary,
  vocabularyAnswerMatches,
} from "../src";

const createdAt = "2026-07-14T08:00:00.000Z";
const minutesAfter = (time: string, minutes: number) => new Date(Date.parse(time) + minutes * 60_000).toISOString();

function item(extra: Record<string, unknown> = {}): VocabularyItemRecord {
  return createVocabularyItem({
    id: "vocabulary-1",
    workspaceId: "w",
    studentId: "s1",
    term: "abandon",
    meaning: "放弃",
    createdAt,
    ...extra,
  });
}

describe("normalizeTerm", () => {
  it.each([
    ["  Take  Off  ", "take off"],
    ["Ｗｏｒｄ", "word"],
    ["look\u3000\n up", "look up"],
  ])("%j becomes %j", (term, expected) => {
    expect(normalizeTerm(term)).toBe(expected);
  });
});

describe("createVocabularyItem", () => {
  it("makes an active item due at its creation instant", () => {
    const created = item({ term: "  Take Off ", lemma: "take off" });
    expect(created).toMatchObject({
      term: "Take Off",
      normalizedTerm: "take off",
      lemma: "take off",
      status: "active",
      createdAt,
      updatedAt: createdAt,
    });
    expect(created.schedule).toEqual({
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
    });
    expect(isVocabularyDue(created, createdAt)).toBe(true);
    expect(isVocabularyDue(created, "2026-07-14T07:59:59.999Z")).toBe(false);
  });

  it("writes a creation time without milliseconds in the millisecond form", () => {
    const created = item({ createdAt: "2026-07-14T08:00:00Z" });
    expect([created.createdAt, created.updatedAt, created.schedule.dueAt]).toEqual([createdAt, createdAt, createdAt]);
  });

  it("refuses members outside its input and invalid records", () => {
    expect(() => item({ status: "archived" })).toThrow(/unrecognized_keys/);
    expect(() => item({ meaning: "  " })).toThrow(/too_small/);
    expect(() => item({ createdAt: "2026-07-14 08:00" })).toThrow(/Invalid timestamp/);
  });
});

describe("reviewVocabularyItem", () => {
  it.each<[ReviewRating, string, number]>([
    ["forgotten", "learning", 1],
    ["uncertain", "learning", 6],
    ["recalled", "learning", 10],
  ])("rating a new item %s gives %s due %i minutes later", (rating, phase, minutes) => {
    const { item: reviewed } = reviewVocabularyItem({ item: item(), rating, reviewLogId: "vocabulary-review-1", reviewedAt: createdAt });
    expect(reviewed.schedule.phase).toBe(phase);
    expect(reviewed.schedule.dueAt).toBe(minutesAfter(createdAt, minutes));
    expect(reviewed.schedule.reviewCount).toBe(1);
  });

  it("schedules a mastered new item for review at least a day later", () => {
    const { item: reviewed } = reviewVocabularyItem({ item: item(), rating: "mastered", reviewLogId: "r", reviewedAt: createdAt });
    expect(reviewed.schedule.phase).toBe("review");
    expect(reviewed.schedule.scheduledDays).toBeGreaterThanOrEqual(1);
    expect(Date.parse(reviewed.schedule.dueAt) - Date.parse(createdAt)).toBe(reviewed.schedule.scheduledDays * 86_400_000);
  });

  it("writes the log the back end accepts with the reviewed item", () => {
    const reviewedAt = "2026-07-14T09:30:00Z";
    const { item: reviewed, reviewLog } = reviewVocabularyItem({
      item: item(),
      rating: "recalled",
      practiceMode: "spelling",
      reviewLogId: "vocabulary-review-7",
      reviewedAt,
    });
    const reviewedText = "2026-07-14T09:30:00.000Z";
    expect(reviewLog).toEqual({
      id: "vocabulary-review-7",
      vocabularyItemId: "vocabulary-1",
      workspaceId: "w",
      studentId: "s1",
      rating: "recalled",
      practiceMode: "spelling",
      previousDueAt: createdAt,
      nextDueAt: reviewed.schedule.dueAt,
      scheduledDays: reviewed.schedule.scheduledDays,
      reviewedAt: reviewedText,
    });
    expect(reviewed.updatedAt).toBe(reviewedText);
    expect(reviewed.schedule.lastReviewedAt).toBe(reviewedText);
    expect(reviewed.createdAt).toBe(createdAt);
  });

  it("carries the card from review to relearning when a reviewed word is forgotten", () => {
    const first = reviewVocabularyItem({ item: item(), rating: "mastered", reviewLogId: "r1", reviewedAt: createdAt }).item;
    const dueAt = first.schedule.dueAt;
    const { item: lapsed, reviewLog } = reviewVocabularyItem({ item: first, rating: "forgotten", reviewLogId: "r2", reviewedAt: dueAt });
    expect(lapsed.schedule).toMatchObject({ phase: "relearning", lapseCount: 1, reviewCount: 2, dueAt: minutesAfter(dueAt, 10) });
    expect(reviewLog).toMatchObject({ previousDueAt: dueAt, practiceMode: "self_assessment" });
  });

  it("takes a review dated before the word's last review, as after a clock set back, as made at the last review", () => {
    const lastReviewedAt = minutesAfter(createdAt, 3 * 24 * 60);
    const first = reviewVocabularyItem({ item: item(), rating: "mastered", reviewLogId: "r1", reviewedAt: lastReviewedAt }).item;
    const atLast = reviewVocabularyItem({ item: first, rating: "recalled", reviewLogId: "r2", reviewedAt: lastReviewedAt });
    const setBack = reviewVocabularyItem({ item: first, rating: "recalled", reviewLogId: "r2", reviewedAt: createdAt });
    expect(setBack).toEqual(atLast);
    expect(setBack.reviewLog.reviewedAt).toBe(lastReviewedAt);
    expect(setBack.item.schedule.lastReviewedAt).toBe(lastReviewedAt);
  });

  it("fails on a bad item or review time", () => {
    const broken = { ...item(), schedule: { ...item().schedule, difficulty: 11 } };
    expect(() => reviewVocabularyItem({ item: broken, rating: "recalled", reviewLogId: "r" })).toThrow(/too_big/);
    expect(() => reviewVocabularyItem({ item: item(), rating: "recalled", reviewLogId: "r", reviewedAt: "yesterday" })).toThrow(
      /Invalid timestamp/,
    );
  });
});

describe("due items", () => {
  const at = (id: string, dueAt: string, itemCreatedAt: string, status = "active") =>
    ({ ...item({ id, createdAt: itemCreatedAt }), status, schedule: { ...item().schedule, dueAt } }) as VocabularyItemRecord;

  it("orders the active items by due time, then creation time, keeping those not yet due", () => {
    const items = [
      at("late", "2026-07-20T00:00:00.000Z", "2026-07-01T00:00:00.000Z"),
      at("archived", "2026-07-01T00:00:00.000Z", "2026-07-01T00:00:00.000Z", "archived"),
      at("second", "2026-07-10T00:00:00.000Z", "2026-07-02T00:00:00.000Z"),
      at("first", "2026-07-10T00:00:00.000Z", "2026-07-01T00:00:00.000Z"),
    ];
    expect(sortDueVocabulary(items).map((entry) => entry.id)).toEqual(["first", "second", "late"]);
    expect(items.filter((entry) => isVocabularyDue(entry, "2026-07-15T00:00:00.000Z")).map((entry) => entry.id)).toEqual([
      "second",
      "first",
    ]);
  });

  it("fails on an item that breaks its schema, even one that passed before", () => {
    expect(() => sortDueVocabulary([{ ...item(), status: "paused" } as never])).toThrow(/invalid_value/);
    // Records the caller owns are checked on every call; records handed out are frozen.
    const plain = JSON.parse(JSON.stringify(item())) as VocabularyItemRecord;
    expect(isVocabularyDue(plain, createdAt)).toBe(true);
    Object.assign(plain, { status: "paused" });
    expect(() => isVocabularyDue(plain, createdAt)).toThrow(/invalid_value/);
    const [listed] = sortDueVocabulary([item()]);
    expect(() => Object.assign(listed!.schedule, { dueAt: "soon" })).toThrow(TypeError);
  });

  it("checks a parsed answer's items in place: kept, frozen and not checked again", () => {
    const parsed = JSON.parse(JSON.stringify(item())) as VocabularyItemRecord;
    expect(checkedVocabularyItemInPlace(parsed)).toBe(parsed);
    expect(Object.isFrozen(parsed) && Object.isFrozen(parsed.schedule)).toBe(true);
    expect(sortDueVocabulary([parsed])[0]).toBe(parsed);
    // What only the schema takes comes back as the schema's copy; what it refuses fails.
    const untrimmed = JSON.parse(JSON.stringify({ ...item(), term: " abandon " })) as VocabularyItemRecord;
    expect(checkedVocabularyItemInPlace(untrimmed)).toMatchObject({ term: "abandon" });
    expect(() => checkedVocabularyItemInPlace({ ...item(), status: "paused" })).toThrow(/invalid_value/);
  });
});

describe("parseVocabularyList", () => {
  it("skips a header only on line 1 and reads every form of line", () => {
    const text = [
      "Word | MEANING",
      "word | meaning",
      "",
      "# a comment",
      "apple | 苹果 | An apple a day | keeps the doctor away",
      "take off\t起飞",
      "banana ｜ 香蕉",
      "lonely",
    ].join("\r\n");
    expect(parseVocabularyList(text)).toEqual({
      candidates: [
        { term: "word", meaning: "meaning" },
        { term: "apple", meaning: "苹果", sourceSentence: "An apple a day | keeps the doctor away" },
        { term: "take off", meaning: "起飞" },
        { term: "banana", meaning: "香蕉" },
      ],
      issues: [{ line: 8, message: "每行需要“单词 | 含义”" }],
    });
  });

  it("counts lone carriage returns as line breaks", () => {
    expect(parseVocabularyList("a | 一\rb\r")).toEqual({
      candidates: [{ term: "a", meaning: "一" }],
      issues: [{ line: 2, message: "每行需要“单词 | 含义”" }],
    });
  });

  it("reports repeats before the limit and lengths before repeats", () => {
    const words = Array.from({ length: 31 }, (_, n) => `word${String.fromCharCode(97 + (n % 26))}${n} | 义`);
    const text = [...words, "WORDC2 | 又一个", `${"x".repeat(121)} | 长`, `y | ${"义".repeat(2001)}`].join("\n");
    const { candidates, issues } = parseVocabularyList(text);
    expect(candidates).toHaveLength(30);
    expect(issues).toEqual([
      { line: 31, message: "一次最多导入 30 个词" },
      { line: 32, message: "与本次清单中的单词重复" },
      { line: 33, message: "内容超过允许长度" },
      { line: 34, message: "内容超过允许长度" },
    ]);
    expect(parseVocabularyList("a | 一\nb | 二", 1).issues).toEqual([{ line: 2, message: "一次最多导入 1 个词" }]);
  });
});

describe("vocabularyAnswerMatches", () => {
  it.each([
    ["don\u2019t", { term: "Don't" }, true],
    ["Don't", { term: "don\u2018t" }, true],
    ["  TAKE   off ", { term: "take off" }, true],
    ["ran", { term: "ran", lemma: "run" }, true],
    ["run", { term: "ran", lemma: "run" }, true],
    ["runs", { term: "ran", lemma: "run" }, false],
    ["", { term: "run" }, false],
  ])("%j against %j is %s", (answer, entry, expected) => {
    expect(vocabularyAnswerMatches(answer, entry)).toBe(expected);
  });
});

describe("clozeSentence", () => {
  it.each([
    ["Run", "He runs; running is fun", "He ________s; ________ning is fun"],
    ["a.b", "a.b and axb", "________ and axb"],
    ["c++", "I like C++ (and c)", "I like ________ (and c)"],
    ["[x]", "see [X] not x", "see ________ not x"],
    ["Straße", "die STRASSE, die straße", "die STRASSE, die ________"],
    ["walk", "He runs", undefined],
    ["walk", undefined, undefined],
  ])("%j in %j", (term, sourceSentence, expected) => {
    expect(clozeSentence(sourceSentence === undefined ? { term } : { term, sourceSentence })).toBe(expected);
  });
});
