// The vocabulary notebook in the page against the real vocabulary and pack
// commands: words added singly and as a list, a duplicate refused before any
// call, a meaning and a spelling review stored with their modes, shadowing
// without a microphone, and the pack panel with no pack installed.
import { existsSync } from "node:fs";
import type { Request } from "playwright-core";
import { describe, expect, it } from "vitest";
import { consentGiven } from "./support/consent";
import { programPath } from "./support/headlessHost";
import { screenshot } from "./support/pageHook";
import { useBrowserAndHost } from "./support/suite";

const uuidId = (prefix: string) => new RegExp(`^${prefix}[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$`);

describe.skipIf(!existsSync(programPath))("the vocabulary notebook", () => {
  const suite = useBrowserAndHost("vocabulary-view");

  it("adds, refuses a duplicate, reviews in two modes and shows shadowing and pack states", async () => {
    const page = await suite.browser.newPage({ viewport: { width: 1440, height: 900 } });
    await consentGiven(page);
    const calls: { name: string; body: Record<string, unknown> }[] = [];
    page.on("request", (request: Request) => {
      const name = /\/__command\/([a-z_]+)$/.exec(request.url())?.[1];
      if (name !== undefined) calls.push({ name, body: request.postDataJSON() as Record<string, unknown> });
    });
    const named = (name: string) => calls.filter((call) => call.name === name);
    await page.goto(suite.host.url);
    await page.getByRole("button", { name: /英语单词记忆/ }).click();
    await page.locator(".secondary-canvas h1", { hasText: "英语词汇记忆" }).waitFor();
    const view = page.locator(".secondary-canvas-body");

    await view.getByLabel("单词或短语").fill("resilient");
    await view.getByLabel("当前语境中的含义").fill("有韧性的");
    await view.getByLabel("遇到它的原句（推荐）").fill("She remained resilient after the setback.");
    await view.getByRole("button", { name: "加入并开始记忆" }).click();
    await expect.poll(() => named("save_vocabulary_item").length).toBe(1);
    const saved = named("save_vocabulary_item")[0]!.body.item as { id: string; term: string };
    expect(saved.id).toMatch(uuidId("vocabulary-"));
    // The saved answer clears the form: the next word is typed after it.
    await view.getByRole("status").filter({ hasText: "已加入生词本" }).waitFor();

    await view.getByLabel("单词或短语").fill("Resilient");
    await view.getByLabel("当前语境中的含义").fill("坚强的");
    await view.getByRole("button", { name: "加入并开始记忆" }).click();
    await view.getByRole("status").filter({ hasText: "这个单词已经在当前生词本中，可以直接开始复习。" }).waitFor();
    expect(named("save_vocabulary_item")).toHaveLength(1);

    await view.getByRole("button", { name: "批量粘贴" }).click();
    await view.getByLabel("每行一个：单词 | 含义 | 原句（可选）").fill("setback | 挫折 | The project suffered a setback.\nthrive | 茁壮成长");
    await view.getByRole("button", { name: /批量加入/ }).click();
    await expect.poll(() => named("save_vocabulary_item").length).toBe(3);
    await expect.poll(() => view.locator(".vocabulary-library-panel header > span").innerText()).toBe("3 个词");
    await screenshot(page, "view-vocabulary-words.png", true);

    // No microphone in headless Chromium: the attempt ends with its failure line.
    const shadowing = view.getByRole("region", { name: "英语跟读练习" });
    if ((await shadowing.count()) > 0) {
      await shadowing.getByRole("button", { name: "开始跟读" }).click();
      await shadowing.locator(".english-shadowing-error").waitFor();
    }

    await view.getByRole("button", { name: "想好含义后，显示答案" }).click();
    await view.getByRole("button", { name: /记得/ }).click();
    await expect.poll(() => named("record_vocabulary_review").length).toBe(1);
    expect(JSON.stringify(named("record_vocabulary_review")[0]!.body)).toContain('"practiceMode":"meaning"');
    expect(JSON.stringify(named("record_vocabulary_review")[0]!.body)).toMatch(/"id":"vocabulary-review-[0-9a-f-]{36}"/);

    await view.getByRole("button", { name: "看义拼写" }).click();
    await view.getByLabel("你的拼写").fill("wrongword");
    await view.getByLabel("你的拼写").press("Enter");
    await view.locator(".vocabulary-spelling-result.incorrect").waitFor();
    expect(await view.getByRole("button", { name: /很熟练/ }).isDisabled()).toBe(true);
    await screenshot(page, "view-vocabulary-spelling.png", true);
    await view.getByRole("button", { name: /忘记了/ }).click();
    await expect.poll(() => named("record_vocabulary_review").length).toBe(2);
    expect(JSON.stringify(named("record_vocabulary_review")[1]!.body)).toContain('"practiceMode":"spelling"');

    await view.getByText("尚未下载").waitFor();
    await page.close();
  });
});
