// English pronunciation in the vocabulary view: cloud speech from the AI
// service's fake when it answers, the system voice when it fails, and the
// failure line when the page has no speech engine at all.
import { existsSync } from "node:fs";
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { failingAnswer, serveMediaRoutes, synthesisAnswer, synthesisPath } from "../tools/fakes/aiService";
import { consentGiven } from "./support/consent";
import { programPath } from "./support/headlessHost";
import { useBrowserHostAndFakes } from "./support/suite";

interface Utterance {
  text: string;
  lang: string;
  rate: number;
}

// The page's speech engine, replaced by one that notes each utterance and
// ends it at once; `absent` takes the engine away altogether.
function replaceSpeechEngine(absent: boolean): void {
  const spoken: Utterance[] = [];
  Object.assign(window, { __spoken: spoken });
  const engine = absent
    ? undefined
    : {
      getVoices: () => [],
      cancel: () => undefined,
      speak(utterance: SpeechSynthesisUtterance) {
        spoken.push({ text: utterance.text, lang: utterance.lang, rate: utterance.rate });
        setTimeout(() => utterance.onend?.(new Event("end") as SpeechSynthesisEvent), 50);
      },
    };
  Object.defineProperty(window, "speechSynthesis", { value: engine, configurable: true });
}

describe.skipIf(!existsSync(programPath))("English pronunciation", () => {
  const suite = useBrowserHostAndFakes("english-speech");
  const synthesisRequests = () =>
    suite.fakes.service.requests
      .filter((request) => request.path === synthesisPath)
      .map((request) => JSON.parse(request.body.toString("utf8")) as { runId: string; text: string; language: string });

  beforeAll(async () => {
    serveMediaRoutes(suite.fakes.service);
  });

  let wordAdded = false;

  /** The vocabulary view with "apple" on its review card. */
  async function openWord(engine: "present" | "absent"): Promise<Page> {
    const page = await suite.browser.newPage({ viewport: { width: 1440, height: 900 } });
    await consentGiven(page);
    await page.addInitScript(replaceSpeechEngine, engine === "absent");
    await page.goto(suite.host.url);
    await page.getByRole("button", { name: /英语单词记忆/ }).click();
    const view = page.locator(".secondary-canvas-body");
    if (!wordAdded) {
      await view.getByLabel("单词或短语").fill("apple");
      await view.getByLabel("当前语境中的含义").fill("苹果");
      await view.getByRole("button", { name: "加入并开始记忆" }).click();
      wordAdded = true;
    }
    await view.getByRole("button", { name: "朗读单词" }).waitFor();
    return page;
  }
  const spokenIn = (page: Page) => page.evaluate(() => (window as unknown as { __spoken: Utterance[] }).__spoken);

  it("speaks with the system voice at the single-word rate when cloud speech fails", async () => {
    suite.fakes.service.standing(synthesisPath, failingAnswer("status", synthesisAnswer("apple")));
    const page = await openWord("present");
    await page.getByRole("button", { name: "朗读单词" }).click();
    await expect.poll(() => spokenIn(page), { timeout: 10_000 }).toEqual([{ text: "apple", lang: "en-GB", rate: expect.closeTo(0.78) }]);
    // The cloud was asked first, for British English.
    expect(synthesisRequests().at(-1)).toMatchObject({ text: "apple", language: "en-GB", runId: expect.stringMatching(/^speech-synthesis-/) });
    await expect.poll(() => page.locator(".vocabulary-feedback.error").count()).toBe(0);
    await page.close();
  });

  it("refuses a reply whose character count is wrong and falls back", async () => {
    // "apple" has five characters; the reply counts four.
    suite.fakes.service.standing(synthesisPath, synthesisAnswer("appl"));
    const page = await openWord("present");
    await page.getByRole("button", { name: "美音" }).click();
    await page.getByRole("button", { name: "朗读单词" }).click();
    await expect.poll(() => spokenIn(page), { timeout: 10_000 }).toEqual([{ text: "apple", lang: "en-US", rate: expect.closeTo(0.78) }]);
    expect(synthesisRequests().at(-1)).toMatchObject({ text: "apple", language: "en-US" });
    await page.close();
  });

  it("shows that there is no speech engine when neither the cloud nor the page can speak", async () => {
    suite.fakes.service.standing(synthesisPath, failingAnswer("status", synthesisAnswer("apple")));
    const page = await openWord("absent");
    await page.getByRole("button", { name: "朗读单词" }).click();
    await expect.poll(() => page.locator(".vocabulary-feedback").innerText(), { timeout: 10_000 }).toBe("当前系统没有可用的语音朗读引擎");
    await page.close();
  });

  it("plays cloud speech and does not touch the system voice when the service answers", async () => {
    serveMediaRoutes(suite.fakes.service);
    const page = await openWord("present");
    const before = synthesisRequests().length;
    await page.getByRole("button", { name: "朗读单词" }).click();
    await expect.poll(() => synthesisRequests().length, { timeout: 10_000 }).toBe(before + 1);
    await page.waitForTimeout(1_000);
    expect(await spokenIn(page)).toEqual([]);
    await expect.poll(() => page.locator(".vocabulary-feedback.error").count()).toBe(0);
    await page.close();
  });
});
