// Speed goal of the vocabulary view: with 5,000 words, the time from the
// word-list answer to the painted view against the time of the
// `list_vocabulary_items` call itself, in the same page (goal: ratio ≤ 2).
import { execFileSync } from "node:child_process";
import { join } from "node:path";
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
// A term is letters only: the number written in the letters a to z.
const letters = (n: number): string => (n < 26 ? "" : letters(Math.floor(n / 26))) + String.fromCharCode(97 + (n % 26));

it("vocabulary view of 5,000 words against listing them", { timeout: 600_000 }, async () => {
  const profile = createProfile("vocabulary-measure");
  const host = await startHost(profile);
  const browser = await launchChromium();
  try {
    await host.command("persist_product_state", { snapshot: createInitialLocalState(createdAt), persistedAt: createdAt });
    await configureWorkspace(host, `${profile.home}/学习空间`);
    // One word through the command, so the stored form is the command's own;
    // the rest in one transaction of the database, since one command a word
    // is one synced write each and takes minutes.
    const item = (n: number) =>
      createVocabularyItem({ id: `vocabulary-${n}`, ...scope, term: `word ${letters(n)}`, meaning: `含义 ${n}`, createdAt });
    const saved = await host.command("save_vocabulary_item", { item: item(0) });
    if (saved.error !== undefined) throw new Error(saved.error);
    const quoted = (text: string) => `'${text.replaceAll("'", "''")}'`;
    const rows = Array.from({ length: 4999 }, (_, index) => {
      const word = item(index + 1);
      return `(${[word.id, word.workspaceId, word.studentId, word.normalizedTerm, word.status, word.schedule.dueAt, word.createdAt, word.updatedAt, JSON.stringify(word)].map(quoted).join(", ")})`;
    });
    execFileSync("sqlite3", [join(profile.dataDirectory, "quorvellin.db")], {
      input: [
        ".timeout 10000",
        "BEGIN;",
        "INSERT INTO vocabulary_items (id, workspace_id, student_id, normalized_term, status, due_at, created_at, updated_at, payload_json) VALUES",
        `${rows.join(",\n")};`,
        "COMMIT;",
      ].join("\n"),
    });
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
    report("vocabulary view, 5,000 words: list answer to painted view vs the list call", median(painting), median(listing), 2);
  } finally {
    await browser.close();
    await host.stop();
    profile.remove();
  }
});
