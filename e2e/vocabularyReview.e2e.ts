// Reviews scheduled in the front end are taken by the real back end, which
// compares the pair's times as text: a chain of reviews goes through, a review
// computed from an outdated item is refused, and a replayed log changes nothing.
import { afterAll, describe, expect, it } from "vitest";
import type { VocabularyItemRecord } from "@quorvellin/contracts";
import { createInitialLocalState, createVocabularyItem, reviewVocabularyItem } from "@quorvellin/domain";
import { createProfile, startHost } from "./support/headlessHost";

const scope = { workspaceId: "workspace-local", studentId: "student-local" };
const createdAt = "2026-07-14T08:00:00.000Z";

describe("vocabulary reviews in the back end", () => {
  const profile = createProfile("vocabulary");
  afterAll(() => profile.remove());

  it("accept what reviewVocabularyItem computes", async () => {
    const host = await startHost(profile);
    try {
      expect(await host.command("persist_product_state", { snapshot: createInitialLocalState(createdAt), persistedAt: createdAt })).toEqual({ ok: null });
      const item = createVocabularyItem({ id: "vocabulary-1", ...scope, term: "Take  Off", meaning: "起飞", createdAt });
      expect(await host.command("save_vocabulary_item", { item })).toEqual({ ok: item });

      // Review times without milliseconds still meet the stored form.
      const first = reviewVocabularyItem({ item, rating: "recalled", reviewLogId: "vocabulary-review-1", reviewedAt: "2026-07-14T08:00:30Z" });
      expect(await host.command("record_vocabulary_review", { request: first })).toEqual({ ok: true });
      const second = reviewVocabularyItem({ item: first.item, rating: "mastered", reviewLogId: "vocabulary-review-2", reviewedAt: first.item.schedule.dueAt });
      expect(await host.command("record_vocabulary_review", { request: second })).toEqual({ ok: true });

      const stale = reviewVocabularyItem({ item: first.item, rating: "forgotten", reviewLogId: "vocabulary-review-3", reviewedAt: "2026-07-14T09:00:00.000Z" });
      expect(await host.command("record_vocabulary_review", { request: stale })).toEqual({
        error: "这个单词已经在其他复习操作中更新，请刷新后继续",
      });
      expect(await host.command("record_vocabulary_review", { request: second })).toEqual({ ok: false });

      const listed = (await host.command("list_vocabulary_items", { request: scope })).ok as VocabularyItemRecord[];
      expect(listed).toEqual([second.item]);
      expect(listed[0]?.schedule).toMatchObject({ phase: "review", reviewCount: 2 });
    } finally {
      await host.stop();
    }
  });
});
