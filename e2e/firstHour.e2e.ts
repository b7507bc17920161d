// What a newcomer meets first: a stale address blocks the page with a plain
// Chinese notice and saves nothing, and a page opened without any token is
// the browser preview and says so in one line; a first load and a reload are
// clean, with nothing in the console.
import { existsSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { createProfile, programPath, startHost } from "./support/headlessHost";
import { launchChromium } from "./support/chromium";
import { consentGiven } from "./support/consent";
import { configureWorkspace } from "./support/pageHook";
import { useBrowserAndHost } from "./support/suite";

interface OpenedPage {
  page: Page;
  /** Every command the page sent, by name. */
  commands: string[];
}

async function open(browser: Browser, address: string): Promise<OpenedPage> {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const commands: string[] = [];
  page.on("request", (request) => {
    const name = /\/__command\/([a-z_]+)$/.exec(request.url())?.[1];
    if (name !== undefined) commands.push(name);
  });
  await page.goto(address);
  await page.locator(".app-shell").waitFor();
  return { page, commands };
}

describe.skipIf(!existsSync(programPath))("the page's connection to its back end", () => {
  const suite = useBrowserAndHost("first-hour");

  it("blocks a page with a stale token with the notice, in Chinese only, and saves nothing", async () => {
    const { page, commands } = await open(suite.browser, `${suite.host.origin}/#token=${"0".repeat(64)}`);
    const notice = page.getByRole("alert");
    await expect.poll(() => notice.locator("h1").textContent(), { timeout: 15_000 }).toBe("无法连接澄栎本机服务");
    expect(await notice.locator("p").textContent()).toBe(
      "请重新打开澄栎启动时显示的完整地址（包含 #token=…）。本页面不会保存任何更改。",
    );
    await page.waitForTimeout(500);
    expect(commands).toContain("load_product_state");
    expect(commands).not.toContain("persist_product_state");
    // Nothing else is on the page: no view, no preview line, no text of the transport.
    expect((await page.locator("body").innerText()).split(/\n+/)).toEqual([
      "澄栎",
      "无法连接澄栎本机服务",
      "请重新打开澄栎启动时显示的完整地址（包含 #token=…）。本页面不会保存任何更改。",
    ]);
    await page.close();
  });

  it("shows a page without a token as the preview, with its one line and no call to the back end", async () => {
    const { page, commands } = await open(suite.browser, `${suite.host.origin}/`);
    await expect
      .poll(() => page.getByRole("status").filter({ hasText: "本地预览" }).textContent())
      .toBe("本地预览：未连接澄栎本机服务，更改不会保存");
    expect(await page.getByRole("alert").count()).toBe(0);
    expect(commands).toEqual([]);
    await page.close();
  });

  it("loads and reloads with the right token without a console error or warning, a notice or the preview line", async () => {
    const page = await suite.browser.newPage({ viewport: { width: 1280, height: 800 } });
    await consentGiven(page);
    const complaints: string[] = [];
    page.on("console", (message) => {
      if (message.type() === "error" || message.type() === "warning") complaints.push(`${message.type()}: ${message.text()}`);
    });
    page.on("pageerror", (error) => complaints.push(`page error: ${error.message}`));
    for (const load of [() => page.goto(suite.host.url), () => page.reload()]) {
      await load();
      await expect.poll(() => page.getByLabel("切换当前学生").locator("option:checked").textContent()).toBe("孩子1 · 高中");
      await page.getByRole("button", { name: "打开资料与成果" }).click();
      await expect.poll(() => page.locator(".persistence-status").textContent()).toBe("本地数据库已同步");
      await page.evaluate(() => document.fonts.ready);
    }
    expect(await page.locator("html").getAttribute("lang")).toBe("zh-CN");
    expect(await page.getByText("本地预览").count()).toBe(0);
    expect(await page.getByRole("alert").count()).toBe(0);
    expect(complaints).toEqual([]);
    await page.close();
  });
});

/** A port nothing listens on now. */
function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      server.close(() => resolve(typeof address === "object" && address !== null ? address.port : 0));
    });
  });
}

describe.skipIf(!existsSync(programPath))("a page whose host restarted", () => {
  it("shows the notice and saves nothing once its host is back on the same address with a new token", { timeout: 120_000 }, async () => {
    const browser = await launchChromium();
    const profile = createProfile("restart");
    const options = { port: await freePort() };
    let host = await startHost(profile, options);
    try {
      // A workspace set up, so that the first start's setup dialog does not cover the page.
      await configureWorkspace(host, join(profile.home, "学习空间"));
      const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
      await consentGiven(page);
      const saves: number[] = [];
      page.on("response", (response) => {
        if (response.url().endsWith("/__command/persist_product_state")) saves.push(response.status());
      });
      await page.goto(host.url);
      await expect.poll(() => page.getByLabel("切换当前学生").locator("option:checked").textContent(), { timeout: 20_000 }).toBe("孩子1 · 高中");
      await page.getByRole("button", { name: "打开资料与成果" }).click();
      await expect.poll(() => page.locator(".persistence-status").textContent(), { timeout: 20_000 }).toBe("本地数据库已同步");
      const before = await host.command("load_product_state");
      const savedBefore = saves.filter((status) => status === 200).length;

      // The same address, a new token: the page still holds the old one
      // when it is opened again.
      await host.stop();
      host = await startHost(profile, options);
      expect(host.url).not.toBe(page.url());
      await page.reload();
      const notice = page.getByRole("alert");
      await expect.poll(() => notice.locator("h1").textContent(), { timeout: 20_000 }).toBe("无法连接澄栎本机服务");
      expect((await page.locator("body").innerText()).split(/\n+/)).toEqual([
        "澄栎",
        "无法连接澄栎本机服务",
        "请重新打开澄栎启动时显示的完整地址（包含 #token=…）。本页面不会保存任何更改。",
      ]);
      await page.waitForTimeout(500);
      expect(saves.filter((status) => status === 200).length).toBe(savedBefore);
      expect(await host.command("load_product_state")).toEqual(before);
      await page.close();
    } finally {
      await host.stop();
      await browser.close();
      profile.remove();
    }
  });
});
