// Speed goal of the vocabulary view: with 5,000 words, the time from the
// word-list answer to the painted view against the time of the
// `list_vocabulary_items` call itself, in the same page (goal: ratio ≤ 1).
import { it } from "vitest";
import { createInitialLocalState, createVocabularyItem } from "@quorvellin/domain";
import { report } from "../packages/skills/bench/timing";
import { launchChromium } from "./support/chromium";
import { consentGiven } from "./support/consent";
import { createProfile, startHost } from "./support/headlessHost";
import { configureWorkspace } from "./support/pageHook";

const scope = { workspaceId: "workspace-local", studentId: "student-local" };
const createdAt = "2026-07-14T08:00:00.000Z";
const rounds = 5;

it("vocabulary view of 5,000 words against listing them", { timeout: 600_000 }, async () => {
  const profile = createProfile("vocabulary-measure");
  const host = await startHost(profile);
  const browser = await launchChromium();
  try {
    await host.command("persist_product_state", { snapshot: createInitialLocalState(createdAt), persistedAt: createdAt });
    await configureWorkspace(host, `${profile.home}/学习空间`);
    // Saved four at a time: the host closes connections past a few at once, and one by one takes minutes on a busy machine.
    for (let start = 0; start < 5000; start += 4) {
      await Promise.all(
        Array.from({ length: 4 }, (_, offset) => {
          const n = start + offset;
          const item = createVocabularyItem({ id: `vocabulary-${n}`, ...scope, term: `word${n}`, meaning: `含义 ${n}`, createdAt });
          return host.command("save_vocabulary_item", { item });
        }),
      );
    }
    const listing: number[] = [];
    const painting: number[] = [];
    for (let round = 0; round < rounds; round += 1) {
      const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
      await consentGiven(page);
      await page.goto(host.url);
      await page.locator(".app-shell").waitFor();
      const figures = await page.evaluate(
        () =>
          new Promise<{ call: number; paint: number }>((resolve) => {
            const header = () => document.querySelector(".vocabulary-library-panel header > span")?.textContent ?? "";
            const observer = new MutationObserver(() => {
              if (header() !== "5000 个词") return;
              observer.disconnect();
              // The frame after the next one has been painted with the list.
              requestAnimationFrame(() =>
                requestAnimationFrame(() => {
                  const painted = performance.now();
                  const entry = performance
                    .getEntriesByType("resource")
                    .filter((candidate) => candidate.name.endsWith("/__command/list_vocabulary_items"))
                    .at(-1) as PerformanceResourceTiming;
                  resolve({ call: entry.responseEnd - entry.startTime, paint: painted - entry.responseEnd });
                }),
              );
            });
            observer.observe(document.body, { childList: true, subtree: true, characterData: true });
            [...document.querySelectorAll("button")].find((button) => button.textContent?.includes("英语单词记忆"))?.click();
          }),
      );
      listing.push(figures.call);
      painting.push(figures.paint);
      await page.close();
    }
    const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] as number;
    report("vocabulary view, 5,000 words: list answer to painted view vs the list call", median(painting), median(listing), 1);
  } finally {
    await browser.close();
    await host.stop();
    profile.remove();
  }
});
