process.env.TZ = "Asia/Shanghai";

import { describe, expect, it } from "vitest";
import type { VocabularyItemRecord } from "@quorvellin/contracts";
import { createCurrentGuard } from "./currentGuard";
import {
  addSingleVocabularyItem,
  addVocabularyList,
  checkSpellingAnswer,
  loadVocabularyItems,
  recordVocabularyRating,
  togglePronunciation,
} from "./vocabularyFlows";
import { deriveVocabulary, formatNextReviewTime } from "./vocabularyModel";
import { testContext, vocabularyItem } from "./vocabularyTestContext";

describe("formatNextReviewTime", () => {
  const now = new Date("2026-06-15T04:00:00.000Z");
  const after = (minutes: number) => new Date(now.getTime() + minutes * 60_000).toISOString();
  it.each([
    ["a past time", after(-5), "现在应复习"],
    ["half a minute", after(0.4), "现在应复习"],
    ["59 minutes", after(59), "59 分钟后"],
    ["59.5 minutes, rounded to an hour", after(59.5), "1 小时后"],
    ["23.5 hours, rounded to a day", after(23.5 * 60), "1 天后"],
    ["30 days", after(30 * 1440), "30 天后"],
    ["45 days, as a local date", after(45 * 1440), "7月30日"],
  ])("reads %s", (_name, dueAt, expected) => {
    expect(formatNextReviewTime(dueAt, now)).toBe(expected);
  });
});

const save = (item: VocabularyItemRecord) => Promise.resolve(item);

describe("loading the word list", () => {
  it("drops an answer for a student that is no longer current", async () => {
    let answer!: (items: VocabularyItemRecord[]) => void;
    const context = testContext({ listVocabularyItems: () => new Promise((resolve) => (answer = resolve)) });
    const guard = createCurrentGuard();
    const first = loadVocabularyItems(context, guard);
    guard.next(); // the student changed
    answer([vocabularyItem("late")]);
    await first;
    expect(context.state.items).toEqual([]);
    expect(context.state.loading).toBe(true);
  });

  it("shows the fixed text for a failure without one, and calls nothing outside the shell", async () => {
    const context = testContext({ listVocabularyItems: () => Promise.reject("") });
    await loadVocabularyItems(context, createCurrentGuard());
    expect(context.state).toMatchObject({ errorText: "生词本读取失败", loading: false });

    const offline = testContext({}, {}, false);
    await loadVocabularyItems(offline, createCurrentGuard());
    expect(offline.calls).toEqual([]);
    expect(offline.state.loading).toBe(false);
  });
});

describe("adding words", () => {
  it("adds one word with its optional fields trimmed and an id of its own", async () => {
    const stored: VocabularyItemRecord[] = [];
    const context = testContext({ saveVocabularyItem: (item) => (stored.push(item), save(item)) });
    context.state.draft = { ...context.state.draft, term: "resilient", meaning: "有韧性的", phonetic: "  ", sourceTitle: " 周报 " };
    await addSingleVocabularyItem(context);
    expect(stored[0]).toMatchObject({ id: "vocabulary-id-1", term: "resilient", sourceTitle: "周报" });
    expect(stored[0]).not.toHaveProperty("phonetic");
    expect(context.state.items).toHaveLength(1);
    expect(context.state.draft.term).toBe("");
    expect(context.state.successText).toBe("“resilient”已加入生词本，今天就会进行第一次记忆。");
  });

  it.each([
    ["a blank term", { term: "  ", meaning: "x" }, "请至少填写单词和当前语境中的含义。"],
    ["a duplicate in another case and spacing", { term: "Resilient ", meaning: "x" }, "这个单词已经在当前生词本中，可以直接开始复习。"],
  ])("refuses %s before any call", async (_name, draft, message) => {
    const context = testContext({ saveVocabularyItem: save });
    context.state.items = [vocabularyItem("resilient")];
    context.state.draft = { ...context.state.draft, ...draft };
    await addSingleVocabularyItem(context);
    expect(context.calls).toEqual([]);
    expect(context.state.errorText).toBe(message);
  });

  it("stores a list one word after another, skipping known words", async () => {
    const context = testContext({ saveVocabularyItem: save });
    context.state.items = [vocabularyItem("known")];
    context.state.batchText = "apple | 苹果\nknown | 已知\nbanana | 香蕉 | I like banana.";
    context.state.batchSource = "Unit 3";
    await addVocabularyList(context);
    expect(context.calls).toEqual(["saveVocabularyItem", "saveVocabularyItem"]);
    expect(context.state.items.map((item) => [item.term, item.sourceTitle, item.sourceSentence])).toEqual([
      ["known", undefined, undefined],
      ["apple", "Unit 3", undefined],
      ["banana", "Unit 3", "I like banana."],
    ]);
    expect(context.state.successText).toBe("已加入 2 个词，跳过 1 个已有词。");
    expect(context.state.batchText).toBe("");
  });

  it("reads the list again after a failure on the third of five words", async () => {
    const backEnd: VocabularyItemRecord[] = [];
    const context = testContext({
      saveVocabularyItem: (item) => {
        if (backEnd.length === 2) return Promise.reject("invalid vocabulary term");
        backEnd.push(item);
        return save(item);
      },
      listVocabularyItems: () => Promise.resolve([...backEnd]),
    });
    context.state.batchText = ["a | 一", "b | 二", "c | 三", "d | 四", "e | 五"].join("\n");
    await addVocabularyList(context);
    expect(context.calls.filter((call) => call === "saveVocabularyItem")).toHaveLength(3);
    expect(context.state.items.map((item) => item.term)).toEqual(["a", "b"]);
    expect(context.state).toMatchObject({ errorText: "invalid vocabulary term", saving: false });
  });

  it.each([
    ["a line past the limit", Array.from({ length: 31 }, (_, n) => `w${"x".repeat(n)} | 义`).join("\n"), "第 31 行：一次最多导入 30 个词"],
    ["nothing to add", "# only a comment", "请粘贴至少一行“单词 | 含义”，原句可以放在第三列。"],
    ["only known words", "Known | 已知", "这份清单中的词都已经在当前学生的生词本中。"],
  ])("refuses a list with %s", async (_name, batchText, message) => {
    const context = testContext({ saveVocabularyItem: save });
    context.state.items = [vocabularyItem("known")];
    context.state.batchText = batchText;
    await addVocabularyList(context);
    expect(context.calls).toEqual([]);
    expect(context.state.errorText).toBe(message);
  });
});

describe("reviewing", () => {
  const due = () => vocabularyItem("resilient", { sourceSentence: "She remained resilient." });

  it("records a meaning review with its mode and moves on", async () => {
    let log: unknown;
    const context = testContext({
      recordVocabularyReview: (request) => ((log = request.reviewLog), Promise.resolve(true)),
    });
    const item = due();
    context.state.items = [item];
    context.state.answerVisible = true;
    await recordVocabularyRating(context, item, "recalled");
    expect(log).toMatchObject({ id: "vocabulary-review-id-1", practiceMode: "meaning", rating: "recalled" });
    expect(deriveVocabulary(context.state.items).currentItem).toBeUndefined();
    expect(context.state.successText).toMatch(/^已记录本次掌握情况，下次复习安排在\d+ 分钟后。$/);
    expect(context.state.answerVisible).toBe(false);
  });

  it("allows only the two low ratings after a wrong spelling, and records the spelling mode", async () => {
    let log: unknown;
    const context = testContext({ recordVocabularyReview: (request) => ((log = request.reviewLog), Promise.resolve(true)) });
    const item = due();
    context.state.items = [item];
    context.state.practiceMode = "spelling";
    context.state.spellingAnswer = "resilent";
    checkSpellingAnswer(context, item);
    expect(context.state).toMatchObject({ spellingCorrect: false, answerVisible: true });
    await recordVocabularyRating(context, item, "mastered");
    expect(context.calls).toEqual([]);
    expect(context.state.errorText).toBe("本次拼写未通过，请选择“忘记了”或“有点模糊”。");
    await recordVocabularyRating(context, item, "forgotten");
    expect(log).toMatchObject({ practiceMode: "spelling", rating: "forgotten" });
  });

  it("accepts a spelling that differs in case, spacing or a curly apostrophe", () => {
    const context = testContext();
    const item = vocabularyItem("don't give up");
    context.state.spellingAnswer = "  Don’t  give UP ";
    checkSpellingAnswer(context, item);
    expect(context.state.spellingCorrect).toBe(true);
  });

  it("keeps the old schedule when recording fails, and sends nothing outside the shell", async () => {
    const item = due();
    const failing = testContext({ recordVocabularyReview: () => Promise.reject("") });
    failing.state.items = [item];
    await recordVocabularyRating(failing, item, "recalled");
    expect(failing.state.items[0]).toBe(item);
    expect(failing.state).toMatchObject({ errorText: "复习结果保存失败", reviewing: false });

    const offline = testContext({}, {}, false);
    offline.state.items = [item];
    await recordVocabularyRating(offline, item, "recalled");
    expect(offline.calls).toEqual([]);
    expect(offline.state.items[0]!.schedule.reviewCount).toBe(1);
  });
});

describe("pronunciation", () => {
  it("stops on a second press and ignores the end of a superseded playback", () => {
    const ends: (() => void)[] = [];
    const context = testContext({}, { speakEnglishText: (_text, onFinished) => (ends.push(onFinished), Promise.resolve("managed")) });
    togglePronunciation(context, "word");
    togglePronunciation(context, "A sentence.");
    ends[0]!();
    expect(context.state.speakingText).toBe("A sentence.");
    togglePronunciation(context, "A sentence.");
    expect(context.state.speakingText).toBe("");
    expect(context.calls).toEqual(["speakEnglishText", "speakEnglishText", "stopSpeechPlayback"]);
  });

  it("shows the fixed text when speaking fails without one", async () => {
    const context = testContext({}, { speakEnglishText: () => Promise.reject(new Error("")) });
    togglePronunciation(context, "word");
    await Promise.resolve();
    await Promise.resolve();
    expect(context.state).toMatchObject({ speakingText: "", errorText: "当前无法朗读" });
  });
});
