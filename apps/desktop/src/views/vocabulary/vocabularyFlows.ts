// The word list's operations: loading, adding words singly or as a list,
// pronouncing, checking a spelling and recording a rating. Plain functions
// over the view's context, so they run without React.
import type { ReviewRating, VocabularyItemRecord } from "@quorvellin/contracts";
import {
  createVocabularyItem,
  normalizeTerm,
  parseVocabularyList,
  reviewVocabularyItem,
  vocabularyAnswerMatches,
} from "@quorvellin/domain";
import type { CurrentGuard } from "./currentGuard";
import type { VocabularyContext } from "./vocabularyServices";
import { deriveVocabulary, emptyVocabularyDraft, failureMessage, formatNextReviewTime, vocabularyPracticeModes } from "./vocabularyModel";

const optional = (value: string) => {
  const trimmed = value.trim();
  return trimmed === "" ? undefined : trimmed;
};

function activeTerms(context: VocabularyContext): Set<string> {
  return new Set(deriveVocabulary(context.get().items).activeItems.map((item) => item.normalizedTerm));
}

type NewWord = Omit<Parameters<typeof createVocabularyItem>[0], "id" | "workspaceId" | "studentId">;

/** A new word of the student, with an id of its own, stored when the page has a back end. */
export async function storeNewWord(context: VocabularyContext, word: NewWord): Promise<VocabularyItemRecord> {
  const item = createVocabularyItem({
    id: `vocabulary-${context.newId()}`,
    workspaceId: context.workspaceId,
    studentId: context.studentId,
    ...word,
  });
  return context.desktopRuntime ? context.services.commands.saveVocabularyItem(item) : item;
}

/** Reads the student's word list; an answer for an earlier student or a removed view is dropped. */
export async function loadVocabularyItems(context: VocabularyContext, guard: CurrentGuard): Promise<void> {
  const token = guard.next();
  context.update({ errorText: "", successText: "", answerVisible: false });
  if (!context.desktopRuntime) {
    context.update({ items: [], loading: false });
    return;
  }
  context.update({ loading: true });
  try {
    const items = await context.services.commands.listVocabularyItems({
      workspaceId: context.workspaceId,
      studentId: context.studentId,
    });
    if (guard.isCurrent(token)) context.update({ items });
  } catch (error) {
    if (guard.isCurrent(token)) context.update({ errorText: failureMessage(error, "生词本读取失败") });
  } finally {
    if (guard.isCurrent(token)) context.update({ loading: false });
  }
}

export async function addSingleVocabularyItem(context: VocabularyContext): Promise<void> {
  context.update({ errorText: "", successText: "" });
  const { draft } = context.get();
  const normalized = normalizeTerm(draft.term);
  if (normalized === "" || draft.meaning.trim() === "") {
    context.update({ errorText: "请至少填写单词和当前语境中的含义。" });
    return;
  }
  if (activeTerms(context).has(normalized)) {
    context.update({ errorText: "这个单词已经在当前生词本中，可以直接开始复习。" });
    return;
  }
  context.update({ saving: true });
  try {
    const saved = await storeNewWord(context, {
      term: draft.term,
      meaning: draft.meaning,
      phonetic: optional(draft.phonetic),
      partOfSpeech: optional(draft.partOfSpeech),
      sourceSentence: optional(draft.sourceSentence),
      sourceTitle: optional(draft.sourceTitle),
    });
    context.update((state) => ({
      items: [...state.items, saved],
      draft: emptyVocabularyDraft,
      answerVisible: false,
      successText: `“${saved.term}”已加入生词本，今天就会进行第一次记忆。`,
    }));
  } catch (error) {
    context.update({ errorText: failureMessage(error, "生词保存失败") });
  } finally {
    context.update({ saving: false });
  }
}

/** Stores the pasted words one after another; after a failure the list is read again to show what was stored. */
export async function addVocabularyList(context: VocabularyContext): Promise<void> {
  context.update({ errorText: "", successText: "" });
  const { batchText, batchSource } = context.get();
  const preview = parseVocabularyList(batchText);
  const firstIssue = preview.issues[0];
  if (firstIssue !== undefined) {
    context.update({ errorText: `第 ${firstIssue.line} 行：${firstIssue.message}` });
    return;
  }
  if (preview.candidates.length === 0) {
    context.update({ errorText: "请粘贴至少一行“单词 | 含义”，原句可以放在第三列。" });
    return;
  }
  const known = activeTerms(context);
  const kept = preview.candidates.filter((candidate) => !known.has(normalizeTerm(candidate.term)));
  if (kept.length === 0) {
    context.update({ errorText: "这份清单中的词都已经在当前学生的生词本中。" });
    return;
  }
  context.update({ saving: true });
  const source = optional(batchSource);
  const added: VocabularyItemRecord[] = [];
  try {
    for (const candidate of kept) {
      added.push(
        await storeNewWord(context, {
          term: candidate.term,
          meaning: candidate.meaning,
          sourceSentence: candidate.sourceSentence,
          sourceTitle: source,
        }),
      );
    }
    const skipped = preview.candidates.length - kept.length;
    context.update((state) => ({
      items: [...state.items, ...added],
      batchText: "",
      batchSource: "",
      answerVisible: false,
      successText: `已加入 ${added.length} 个词${skipped > 0 ? `，跳过 ${skipped} 个已有词` : ""}。`,
    }));
  } catch (error) {
    if (context.desktopRuntime) {
      try {
        const items = await context.services.commands.listVocabularyItems({
          workspaceId: context.workspaceId,
          studentId: context.studentId,
        });
        context.update({ items });
      } catch {
        // The words stored before the failure show at the next load.
      }
    }
    context.update({ errorText: failureMessage(error, "批量生词保存失败") });
  } finally {
    context.update({ saving: false });
  }
}

/** Plays the text, or stops it when it is the one playing; a late end of a superseded playback changes nothing. */
export function togglePronunciation(context: VocabularyContext, text: string): void {
  context.update({ errorText: "" });
  const speechServices = context.services;
  if (context.get().speakingText === text) {
    speechServices.stopSpeechPlayback();
    context.update({ speakingText: "" });
    return;
  }
  context.update({ speakingText: text });
  const finished = () => context.update((state) => (state.speakingText === text ? { speakingText: "" } : {}));
  const failed = (error: unknown) =>
    context.update((state) => ({
      speakingText: state.speakingText === text ? "" : state.speakingText,
      errorText: failureMessage(error, "当前无法朗读"),
    }));
  try {
    speechServices.speakEnglishText(text, finished, context.get().accent).catch(failed);
  } catch (error) {
    failed(error);
  }
}

export function checkSpellingAnswer(context: VocabularyContext, item: VocabularyItemRecord | undefined): void {
  const { spellingAnswer } = context.get();
  if (item === undefined || spellingAnswer.trim() === "") return;
  context.update({ spellingCorrect: vocabularyAnswerMatches(spellingAnswer, item), answerVisible: true });
}

/** Records one rating of the current item in the mode it was practised; a failed spelling allows only the two low ratings. */
export async function recordVocabularyRating(
  context: VocabularyContext,
  item: VocabularyItemRecord | undefined,
  rating: ReviewRating,
): Promise<void> {
  const state = context.get();
  if (item === undefined || state.reviewing) return;
  if (state.spellingCorrect === false && rating !== "forgotten" && rating !== "uncertain") {
    context.update({ errorText: "本次拼写未通过，请选择“忘记了”或“有点模糊”。" });
    return;
  }
  context.update({ reviewing: true, errorText: "", successText: "" });
  try {
    const practiceMode = vocabularyPracticeModes.find((entry) => entry.mode === state.practiceMode)!.practiceMode;
    const result = reviewVocabularyItem({
      item,
      rating,
      practiceMode,
      reviewLogId: `vocabulary-review-${context.newId()}`,
    });
    if (context.desktopRuntime) await context.services.commands.recordVocabularyReview(result);
    context.update((current) => ({
      items: current.items.map((entry) => (entry.id === result.item.id ? result.item : entry)),
      answerVisible: false,
      spellingAnswer: "",
      spellingCorrect: null,
      successText: `已记录本次掌握情况，下次复习安排在${formatNextReviewTime(result.item.schedule.dueAt)}。`,
    }));
  } catch (error) {
    context.update({ errorText: failureMessage(error, "复习结果保存失败") });
  } finally {
    context.update({ reviewing: false });
  }
}
