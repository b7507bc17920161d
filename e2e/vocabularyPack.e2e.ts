// The English pack panel in the page against the real pack commands and a
// catalogue served by the fake service with a pack signed for the run: a
// missing pack installed, searched and an entry added to the word list; a
// ready pack found in silence when the catalogue is down; a damaged copy
// removed and installed again; the removal asked first, declined and accepted.
import { existsSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page, Request } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { catalogPath, servePacks } from "../tools/fakes/aiService";
import { consentGiven } from "./support/consent";
import { programPath } from "./support/headlessHost";
import { createPackSigner, signedPack } from "./support/mediaFixtures";
import type { PackEntry } from "./support/mediaFixtures";
import { screenshot } from "./support/pageHook";
import { useBrowserHostAndFakes } from "./support/suite";

const signer = createPackSigner();
const word = (term: string, meaning: string, examples: string[] = []): PackEntry => ({
  term,
  phonetic: `/${term}/`,
  partOfSpeech: "noun",
  meaning,
  examples,
  wordFamily: [],
});
// Ten words beginning "ap", more than the eight a search answers.
const entries = [
  word("apple", "苹果", ["An apple a day."]),
  ...["apart", "apex", "apology", "apparel", "appeal", "appetite", "applause", "apricot", "aptitude"].map((term) =>
    word(term, `${term} 的含义`),
  ),
];
const pack = signedPack(signer, "english-core-v1", "1.0.0", entries);

interface Call {
  name: string;
  body: Record<string, unknown>;
}

/** Opens the word notebook in a fresh page, recording the commands it calls. */
async function openNotebook(page: Page, url: string): Promise<Call[]> {
  await consentGiven(page);
  const calls: Call[] = [];
  page.on("request", (request: Request) => {
    const name = /\/__command\/([a-z_]+)$/.exec(request.url())?.[1];
    if (name !== undefined) calls.push({ name, body: request.postDataJSON() as Record<string, unknown> });
  });
  await page.goto(url);
  await page.getByRole("button", { name: /英语单词记忆/ }).click();
  await page.locator(".secondary-canvas h1", { hasText: "英语词汇记忆" }).waitFor();
  return calls;
}

const named = (calls: Call[], name: string) => calls.filter((call) => call.name === name);

describe.skipIf(!existsSync(programPath))("the English pack panel", () => {
  const suite = useBrowserHostAndFakes("vocabulary-pack", { QUORVELLIN_VALIDATION_PACK_PUBLIC_KEY: signer.publicKey });

  beforeAll(() => servePacks(suite.fakes.service, [pack]));

  it("installs the missing pack, searches eight hits, adds an entry once, and later finds the pack ready in silence", async () => {
    const page = await suite.browser.newPage({ viewport: { width: 1440, height: 900 } });
    const calls = await openNotebook(page, suite.host.url);
    const view = page.locator(".secondary-canvas-body");
    const panel = view.locator(".vocabulary-pack-panel");
    const feedback = (text: string) => view.getByRole("status").filter({ hasText: text }).waitFor();

    await panel.getByText("尚未下载").waitFor();
    await expect.poll(() => panel.locator(".vocabulary-pack-meta").innerText()).toContain("10 个词条");
    await panel.getByRole("button", { name: "下载并启用" }).click();
    await feedback("english-core-v1 词表已下载并通过签名校验，可以开始检索。");
    expect(named(calls, "install_official_knowledge_pack")).toHaveLength(1);
    expect(named(calls, "uninstall_official_knowledge_pack")).toHaveLength(0);

    const search = panel.getByLabel("检索英语知识包");
    await search.fill("  ap ");
    await search.press("Enter");
    await expect.poll(() => panel.locator(".vocabulary-pack-results article").count()).toBe(8);
    expect(named(calls, "search_official_knowledge_pack")[0]!.body).toEqual({
      request: { packId: "english-core-v1", query: "ap", limit: 8 },
    });
    await screenshot(page, "view-vocabulary-pack-search.png", true);

    const apple = panel.locator(".vocabulary-pack-results article", { hasText: "苹果" });
    await apple.getByRole("button", { name: "加入生词本" }).click();
    await feedback("“apple”已加入个人生词本，今天会进入第一轮记忆。");
    expect(named(calls, "save_vocabulary_item")).toHaveLength(1);
    expect(named(calls, "save_vocabulary_item")[0]!.body.item).toMatchObject({
      id: expect.stringMatching(/^vocabulary-[0-9a-f-]{36}$/),
      term: "apple",
      meaning: "苹果",
      phonetic: "/apple/",
      partOfSpeech: "noun",
      sourceSentence: "An apple a day.",
      sourceTitle: "english-core-v1 词表",
    });
    await expect.poll(() => view.locator(".vocabulary-library-panel header > span").innerText()).toBe("1 个词");
    await apple.getByRole("button", { name: "加入生词本" }).click();
    await feedback("“apple”已经在个人生词本中。");
    expect(named(calls, "save_vocabulary_item")).toHaveLength(1);
    await page.close();

    // With the catalogue down, the installed pack is offered for search with no error line.
    suite.fakes.service.standing(catalogPath, { status: 503, body: ["{}"] });
    try {
      const again = await suite.browser.newPage({ viewport: { width: 1440, height: 900 } });
      await openNotebook(again, suite.host.url);
      const readyPanel = again.locator(".vocabulary-pack-panel");
      await readyPanel.getByLabel("检索英语知识包").waitFor();
      await expect.poll(() => readyPanel.locator(".vocabulary-pack-meta").innerText()).toContain("10 个词条");
      expect(await readyPanel.locator(".vocabulary-pack-error").count()).toBe(0);
      await again.close();
    } finally {
      servePacks(suite.fakes.service, [pack]);
    }
  });

  it("removes a damaged copy before installing again, and removes the pack only once the family confirms", async () => {
    // The installed file no longer matches its checksum.
    const folder = join(suite.profile.home, "学习空间", ".quorvellin", "knowledge-packs", "english-core-v1");
    const files = readdirSync(folder, { recursive: true, withFileTypes: true }).filter((entry) => entry.isFile());
    expect(files.length).toBeGreaterThan(0);
    for (const file of files) writeFileSync(join(file.parentPath, file.name), "{}");

    const page = await suite.browser.newPage({ viewport: { width: 1440, height: 900 } });
    const calls = await openNotebook(page, suite.host.url);
    const view = page.locator(".secondary-canvas-body");
    const panel = view.locator(".vocabulary-pack-panel");
    await panel.getByText("本地文件需要重新安装").waitFor();
    await screenshot(page, "view-vocabulary-pack-broken.png", true);
    await panel.getByRole("button", { name: "下载并启用" }).click();
    await panel.getByLabel("检索英语知识包").waitFor();
    const packCalls = calls
      .map((call) => call.name)
      .filter((name) => name === "uninstall_official_knowledge_pack" || name === "install_official_knowledge_pack");
    expect(packCalls).toEqual(["uninstall_official_knowledge_pack", "install_official_knowledge_pack"]);

    const remove = panel.getByRole("button", { name: "移除知识包" });
    const asked: string[] = [];
    page.once("dialog", (dialog) => {
      asked.push(dialog.message());
      void dialog.dismiss();
    });
    await remove.click();
    await expect.poll(() => asked).toEqual(["移除知识包不会删除已经加入个人生词本的内容。确定继续吗？"]);
    expect(named(calls, "uninstall_official_knowledge_pack")).toHaveLength(1);
    await panel.getByLabel("检索英语知识包").waitFor();

    page.once("dialog", (dialog) => void dialog.accept());
    await remove.click();
    await view.getByRole("status").filter({ hasText: "知识包已移除，个人生词本和复习进度保持不变。" }).waitFor();
    await panel.getByText("尚未下载").waitFor();
    expect(named(calls, "uninstall_official_knowledge_pack")).toHaveLength(2);
    // The word added from the pack stays in the notebook.
    expect(await view.locator(".vocabulary-library-panel header > span").innerText()).toBe("1 个词");
    await screenshot(page, "view-vocabulary-pack-removed.png", true);
    await page.close();
  });
});
