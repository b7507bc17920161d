// Speed goal of the practice list: sorting 5,000 items and picking the due
// ones, every item checked against its schema, against a plain sort of the
// same due times as text (goal: ratio ≤ 10), for plain items as the back end
// lists them and for items this module made.
import { it } from "vitest";
import type { VocabularyItemRecord } from "@quorvellin/contracts";
import { createVocabularyItem, isVocabularyDue, reviewVocabularyItem, sortDueVocabulary } from "../packages/domain/src";
import { report } from "../packages/skills/bench/timing";
import { bestOf } from "./support/bestOf";
import { createNativeCommands } from "../apps/desktop/src/infrastructure/nativeCommands";

const itemCount = 5000;
const start = Date.parse("2026-07-01T00:00:00.000Z");
const now = new Date("2026-07-15T00:00:00.000Z");

function items(): VocabularyItemRecord[] {
  const ratings = ["forgotten", "uncertain", "recalled", "mastered"] as const;
  return Array.from({ length: itemCount }, (_, n) => {
    // A pseudo-random spread of creation times, so the sort has work to do.
    const createdAt = new Date(start + ((n * 7919) % itemCount) * 60_000).toISOString();
    const item = createVocabularyItem({
      id: `vocabulary-${n}`,
      workspaceId: "w",
      studentId: "s1",
      term: `word${n}`,
      meaning: "一个常见的英语单词",
      sourceSentence: `This sentence uses word${n} in context.`,
      createdAt,
    });
    return n % 3 === 0 ? item : reviewVocabularyItem({ item, rating: ratings[n % 4]!, reviewLogId: `r-${n}`, reviewedAt: createdAt }).item;
  });
}

function measure(name: string, list: readonly VocabularyItemRecord[]) {
  let due = 0;
  const subject = bestOf(() => {
    due = sortDueVocabulary(list).filter((item) => isVocabularyDue(item, now)).length;
  }, 40);
  const baseline = bestOf(() => list.map((item) => item.schedule.dueAt).sort(), 40);
  report(`${name} (${due} due)`, subject, baseline, 10);
}

it("due list of 5,000 items against a plain sort of their due times", { timeout: 120_000 }, async () => {
  const produced = items();
  // As the back end lists them: plain JSON through the list wrapper, which checks each item once.
  const answer = JSON.stringify(produced);
  const listed = await createNativeCommands(async () => JSON.parse(answer)).listVocabularyItems({ workspaceId: "w", studentId: "s1" });
  measure("sortDueVocabulary + isVocabularyDue, items as listed by the back end", listed);
  // Items this module made or reviewed were checked when made and are frozen.
  measure("sortDueVocabulary + isVocabularyDue, items made here", produced);
});
