// The learning workspace as the page sees it after the load: a first start
// has no root, so nothing is written out or summarised; once a root is set
// up, the next start writes the artifacts out, then counts the files.
import { existsSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium } from "./support/chromium";
import { consentGiven } from "./support/consent";
import { createProfile, programPath, startHost } from "./support/headlessHost";
import type { Profile, RunningHost } from "./support/headlessHost";

interface CommandCall {
  name: string;
  body: unknown;
}

const workspaceCommands = new Set([
  "workspace_location_status",
  "synchronize_workspace_artifacts",
  "workspace_directory_summaries",
]);

async function openApp(browser: Browser, host: RunningHost, hooks = false): Promise<{ page: Page; calls: CommandCall[] }> {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  await consentGiven(page);
  const calls: CommandCall[] = [];
  page.on("request", (request) => {
    const name = /\/__command\/([a-z_]+)$/.exec(request.url())?.[1];
    if (name !== undefined && workspaceCommands.has(name)) calls.push({ name, body: request.postDataJSON() });
  });
  await page.goto(hooks ? `${host.url}&testHooks=1` : host.url);
  await page.locator(".app-shell").waitFor();
  if (hooks) await page.waitForFunction(() => "__quorvellinTest" in window);
  return { page, calls };
}

function libraryNote(page: Page): Promise<string> {
  return page.getByRole("button", { name: "打开资料库" }).locator("small").innerText();
}

interface Summary {
  fileCount: number;
  absolutePath: string;
}

describe.skipIf(!existsSync(programPath))("the learning workspace after the load", () => {
  let browser: Browser;
  let profile: Profile;
  let host: RunningHost;

  beforeAll(async () => {
    browser = await launchChromium();
    profile = createProfile("workspace");
    host = await startHost(profile);
  });

  afterAll(async () => {
    await host?.stop();
    await browser?.close();
    profile?.remove();
  });

  it("a first start asks for the location only and shows the workspace as not set up", async () => {
    const { page, calls } = await openApp(browser, host);
    await expect.poll(() => calls.map((call) => call.name), { timeout: 15_000 }).toContain("workspace_location_status");
    // Give a wrongly started refresh the time to show itself.
    await page.waitForTimeout(500);
    expect(calls.map((call) => call.name)).toEqual(["workspace_location_status"]);
    expect(await libraryNote(page)).toBe("设置后自动保存和整理");
    await page.close();
  });

  it("with a root set up, writes the artifacts out before it counts the student's files", async () => {
    const configured = await host.command("configure_workspace_location", {
      request: { rootPath: join(profile.home, "学习空间"), students: [{ id: "student-local", displayName: "孩子1" }] },
    });
    expect(configured.error).toBeUndefined();
    const before = await host.command("workspace_directory_summaries", { request: { studentName: "孩子1" } });
    const folders = before.ok as Summary[];
    expect(folders.length).toBeGreaterThan(0);
    writeFileSync(join(folders[0]!.absolutePath, "错题.txt"), "一道错题");
    const after = await host.command("workspace_directory_summaries", { request: { studentName: "孩子1" } });
    const files = (after.ok as Summary[]).reduce((sum, folder) => sum + folder.fileCount, 0);
    expect(files).toBeGreaterThan(0);

    const { page, calls } = await openApp(browser, host);
    await expect.poll(() => libraryNote(page), { timeout: 15_000 }).toBe(`${files} 项资料 · 澄栎自动整理`);
    expect(calls.slice(0, 3)).toEqual([
      { name: "workspace_location_status", body: {} },
      {
        name: "synchronize_workspace_artifacts",
        body: { request: { workspaceId: "workspace-local", studentId: "student-local" } },
      },
      { name: "workspace_directory_summaries", body: { request: { studentName: "孩子1" } } },
    ]);
    await page.close();
  });

  it("refreshes on focus without writing out, and with writing out for another student", async () => {
    const { page, calls } = await openApp(browser, host, true);
    const named = (name: string, from = 0) => calls.slice(from).filter((call) => call.name === name);
    await expect.poll(() => named("workspace_directory_summaries").length, { timeout: 15_000 }).toBeGreaterThan(0);

    const beforeFocus = calls.length;
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await expect.poll(() => named("workspace_directory_summaries", beforeFocus).length).toBe(1);
    await page.waitForTimeout(300);
    expect(calls.slice(beforeFocus)).toEqual([
      { name: "workspace_directory_summaries", body: { request: { studentName: "孩子1" } } },
    ]);

    const beforeSwitch = calls.length;

    await page.evaluate(() => {
      const hook = (window as unknown as { __quorvellinTest: { dispatch(action: object): void } }).__quorvellinTest;
      hook.dispatch({
        type: "studentAdded",
        student: { id: "student-second", displayName: "孩子2", grade: "高二" },
        conversation: {
          id: "conversation-student-second",
          workspaceId: "workspace-local",
          studentId: "student-second",
          kind: "primary",
          title: "持续对话",
          createdAt: "2026-03-01T08:00:00.000Z",
          updatedAt: "2026-03-01T08:00:00.000Z",
        },
      });
    });
    await expect.poll(() => named("workspace_directory_summaries", beforeSwitch).length).toBe(1);
    expect(calls.slice(beforeSwitch)).toEqual([
      {
        name: "synchronize_workspace_artifacts",
        body: { request: { workspaceId: "workspace-local", studentId: "student-second" } },
      },
      { name: "workspace_directory_summaries", body: { request: { studentName: "孩子2" } } },
    ]);
    await page.close();
  });

  it("shows its own texts when the back end fails to summarise or to open the root", async () => {
    const { page } = await openApp(browser, host);
    await expect.poll(() => libraryNote(page), { timeout: 15_000 }).toMatch(/项资料 · 澄栎自动整理$/);
    await page.getByRole("button", { name: "打开资料库" }).click();
    await page.locator(".learning-library-view").waitFor();

    // The page still holds the root it was told at the start; the back end has forgotten it.
    rmSync(join(profile.dataDirectory, "workspace-location.json"));
    expect(await host.command("workspace_directory_summaries", { request: { studentName: "孩子1" } })).toEqual({
      error: "尚未设置学习空间",
    });
    await page.locator(".library-recent-panel").getByRole("button", { name: "刷新" }).click();
    await expect.poll(() => page.locator(".library-sync-note").textContent()).toBe("学习目录读取失败");

    await page.locator(".library-storage-details summary").click();
    await page.getByRole("button", { name: "打开全部本地资料" }).click();
    await expect.poll(() => page.locator(".workspace-setup-dialog").getByRole("alert").textContent()).toBe("资料库打开失败");
    await page.close();
  });
});
