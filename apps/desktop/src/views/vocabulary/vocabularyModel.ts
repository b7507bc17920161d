// The vocabulary view's shared state, what is derived from it, and its
// fixed tables. The schedule itself is the vocabulary domain's.
import type { PracticeMode, ReviewRating, SchedulePhase, VocabularyItemRecord } from "@quorvellin/contracts";
import { isVocabularyDue, sortDueVocabulary } from "@quorvellin/domain";
import type { KnowledgePackSearchHit, KnowledgePackStatus } from "../../infrastructure/nativeCommandTypes";

export type EnglishAccent = "en-GB" | "en-US";
export type VocabularyPracticeMode = "meaning" | "spelling" | "cloze";
export type EntryMode = "single" | "batch";

export interface VocabularyDraft {
  term: string;
  meaning: string;
  phonetic: string;
  partOfSpeech: string;
  sourceSentence: string;
  sourceTitle: string;
}

export const emptyVocabularyDraft: VocabularyDraft = {
  term: "",
  meaning: "",
  phonetic: "",
  partOfSpeech: "",
  sourceSentence: "",
  sourceTitle: "",
};

/** What the pack panel shows of a catalogue manifest; the whole manifest is passed back unchanged. */
export interface PackManifestFacts {
  packId: string;
  displayName: string;
  description: string;
  version: string;
  contentBytes: number;
  entryCount: number;
}

export interface VocabularyViewState {
  items: VocabularyItemRecord[];
  loading: boolean;
  draft: VocabularyDraft;
  saving: boolean;
  entryMode: EntryMode;
  batchText: string;
  batchSource: string;
  errorText: string;
  successText: string;
  speakingText: string;
  accent: EnglishAccent;
  practiceMode: VocabularyPracticeMode;
  answerVisible: boolean;
  spellingAnswer: string;
  spellingCorrect: boolean | null;
  reviewing: boolean;
  catalogPack: PackManifestFacts | null;
  packStatus: KnowledgePackStatus | null;
  packBusy: boolean;
  packError: string;
  packQuery: string;
  packResults: KnowledgePackSearchHit[];
  packSearching: boolean;
  addingPackTerm: string;
}

export function initialVocabularyState(desktopRuntime: boolean): VocabularyViewState {
  return {
    items: [],
    loading: desktopRuntime,
    draft: emptyVocabularyDraft,
    saving: false,
    entryMode: "single",
    batchText: "",
    batchSource: "",
    errorText: "",
    successText: "",
    speakingText: "",
    accent: "en-GB",
    practiceMode: "meaning",
    answerVisible: false,
    spellingAnswer: "",
    spellingCorrect: null,
    reviewing: false,
    catalogPack: null,
    packStatus: null,
    packBusy: false,
    packError: "",
    packQuery: "",
    packResults: [],
    packSearching: false,
    addingPackTerm: "",
  };
}

export interface VocabularyDerived {
  activeItems: VocabularyItemRecord[];
  dueItems: VocabularyItemRecord[];
  currentItem: VocabularyItemRecord | undefined;
  firstRoundCount: number;
}

/** Recomputed when the items change, not as time passes: an item falling due later waits for the next change. */
export function deriveVocabulary(items: readonly VocabularyItemRecord[], now: Date = new Date()): VocabularyDerived {
  const activeItems = sortDueVocabulary(items);
  // One pass over thousands of items, which the sort has checked: the due test reuses that check.
  const dueItems: VocabularyItemRecord[] = [];
  let firstRoundCount = 0;
  for (const item of activeItems) {
    if (isVocabularyDue(item, now)) dueItems.push(item);
    if (item.schedule.phase !== "new") firstRoundCount += 1;
  }
  return { activeItems, dueItems, currentItem: dueItems[0], firstRoundCount };
}

/** Where the next review lies, from minutes to days, then as a date; each step rounds the last rounded value. */
export function formatNextReviewTime(dueAt: string, now: Date = new Date()): string {
  const due = Date.parse(dueAt);
  const minutes = Math.round((due - now.getTime()) / 60_000);
  if (minutes <= 0) return "现在应复习";
  if (minutes < 60) return `${minutes} 分钟后`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return `${hours} 小时后`;
  const days = Math.round(hours / 24);
  if (days <= 30) return `${days} 天后`;
  return new Intl.DateTimeFormat("zh-CN", { month: "short", day: "numeric" }).format(due);
}

export const vocabularyPracticeModes: { mode: VocabularyPracticeMode; label: string; practiceMode: PracticeMode }[] = [
  { mode: "meaning", label: "看词忆义", practiceMode: "meaning" },
  { mode: "spelling", label: "看义拼写", practiceMode: "spelling" },
  { mode: "cloze", label: "语境填空", practiceMode: "cloze" },
];

export const vocabularyRatingOptions: { rating: ReviewRating; label: string; detail: string }[] = [
  { rating: "forgotten", label: "忘记了", detail: "尽快再复习" },
  { rating: "uncertain", label: "有点模糊", detail: "缩短间隔" },
  { rating: "recalled", label: "记得", detail: "正常巩固" },
  { rating: "mastered", label: "很熟练", detail: "拉长间隔" },
];

export const phaseLabels: Record<SchedulePhase, string> = {
  new: "新词",
  review: "巩固",
  relearning: "重学",
  learning: "学习中",
};

/** A failure's own text, or the fixed text when it carries none. */
export function failureMessage(error: unknown, fallback: string): string {
  const text = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return text.trim() === "" ? fallback : text;
}
