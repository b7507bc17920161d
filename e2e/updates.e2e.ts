// Updates in the page against the fake update server: the background checks
// at their times (at the load, back online, and on becoming visible only once
// 6 hours have passed, none offline), the wait rule
// holding an installation back, and a postponement of 12 hours per version.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { chromiumPath } from "./support/chromium";
import { consentGiven } from "./support/consent";
import { createProfile, programPath, startHost } from "./support/headlessHost";
import type { Profile, RunningHost } from "./support/headlessHost";
import { call, configureWorkspace, controller, openWithHook } from "./support/pageHook";
import { manifestPath, startUpdateServer } from "./support/updateServer";
import type { UpdateServer } from "./support/updateServer";

interface UpdateView {
  productStateLoaded: boolean;
  voiceInputStatus: string;
  updateStatus: { available: boolean; version: string | null; notes: string | null } | null;
  updateActionStatus: string;
  updateError: string;
  updateWaitReason: string | null;
  updateNoticeVisible: boolean;
  updateSnooze: { version: string; remindAfter: number } | null;
}

const hours = (n: number) => n * 3_600_000;
const snoozeKey = "quorvellin:application-update-reminder-v1";

describe.skipIf(!existsSync(programPath))("application updates in the page", () => {
  let server: UpdateServer;
  let profile: Profile;
  let host: RunningHost;
  let browser: Browser;
  let context: BrowserContext;
  let page: Page;

  const view = () => controller<UpdateView>(page);
  const checks = () => server.requestedPaths().filter((path) => path === manifestPath).length;
  const becomeVisible = () => page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
  // What the page reads of the network, and the event of its return; the
  // page's own calls to the host keep working.
  const setOnline = (online: boolean) =>
    page.evaluate((value) => {
      Object.defineProperty(navigator, "onLine", { get: () => value, configurable: true });
      if (value) window.dispatchEvent(new Event("online"));
    }, online);

  beforeAll(async () => {
    server = await startUpdateServer();
    server.publish("9.0.0", "提醒更准时");
    profile = createProfile("updates");
    host = await startHost(profile, { env: server.env });
    await configureWorkspace(host, join(profile.home, "学习空间"));
    browser = await chromium.launch({
      executablePath: chromiumPath,
      headless: true,
      args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-sync",
        "--use-fake-device-for-media-stream"],
    });
    context = await browser.newContext({ permissions: ["microphone"] });
    page = await context.newPage();
    await page.clock.install();
    await consentGiven(page);
    await openWithHook(page, host.url);
  });

  afterAll(async () => {
    await browser?.close();
    await host?.stop();
    await server?.close();
    profile?.remove();
  });

  it("checks at the load, back online and once due, never offline, and offers the version", async () => {
    await expect.poll(async () => (await view()).updateStatus?.version ?? null, { timeout: 15_000 }).toBe("9.0.0");
    expect(await view()).toMatchObject({ updateNoticeVisible: true, updateActionStatus: "idle", updateWaitReason: null });
    expect(checks()).toBe(1);

    // Visible again, but the last check is recent: nothing is asked.
    await becomeVisible();
    // Offline, 7 hours on: due, but nothing is asked while offline.
    await setOnline(false);
    await page.clock.fastForward(hours(7));
    await becomeVisible();
    // A check marks itself as checking at once and is idle again only after
    // the server has seen it: idle with one request seen means none started.
    expect((await view()).updateActionStatus).toBe("idle");
    expect(checks()).toBe(1);

    // Back online: a forced check.
    await setOnline(true);
    await expect.poll(checks, { timeout: 10_000 }).toBe(2);
    // The check counts from its answer, which reaches the page after the
    // server has seen the request.
    await expect.poll(async () => (await view()).updateActionStatus, { timeout: 10_000 }).toBe("idle");
    // 6 hours after that one, becoming visible checks again.
    await page.clock.fastForward(hours(6) + 1_000);
    await becomeVisible();
    await expect.poll(checks, { timeout: 10_000 }).toBe(3);
  });

  it("holds the installation back by the first busy condition, then tries it", async () => {
    await call(page, "setComposerText", "还没发出去的草稿");
    expect((await view()).updateWaitReason).toBe("发送或清空当前草稿后可以更新");
    // A recording outranks the draft.
    await call(page, "toggleVoiceInput");
    await expect.poll(async () => (await view()).voiceInputStatus, { timeout: 10_000 }).toBe("recording");
    expect((await view()).updateWaitReason).toBe("语音输入完成后可以更新");
    await call(page, "installUpdate");
    expect((await view()).updateActionStatus).toBe("idle");
    await call(page, "cancelRecording");
    await expect.poll(async () => (await view()).updateWaitReason, { timeout: 10_000 }).toBe("发送或清空当前草稿后可以更新");

    await call(page, "setComposerText", "");
    expect((await view()).updateWaitReason).toBeNull();
    // Nothing waits: the back end is asked, and this development build refuses
    // to replace itself; the family reads the fixed text, not the back end's.
    await call(page, "installUpdate");
    const refused = await view();
    expect(refused.updateActionStatus).toBe("failed");
    expect(refused.updateError).toBe("更新安装失败");
    expect(server.requestedPaths().some((path) => path.startsWith("/packages/"))).toBe(false);
  });

  it("postpones a version for 12 hours and offers a newer one at once", async () => {
    // The page's clock stands still while it postpones, so the 12 hours are exact.
    const now = (await page.evaluate(() => Date.now())) + 60_000;
    await page.clock.pauseAt(now);
    await call(page, "snoozeUpdate");
    const snoozed = await view();
    expect(snoozed.updateNoticeVisible).toBe(false);
    expect(snoozed.updateSnooze?.version).toBe("9.0.0");
    expect(snoozed.updateSnooze!.remindAfter - now).toBe(43_200_000);
    expect(JSON.parse((await page.evaluate((key) => localStorage.getItem(key), snoozeKey))!)).toEqual(snoozed.updateSnooze);
    await page.clock.resume();

    // The postponement survives a reload.
    await page.reload();
    await page.waitForFunction(() => "__quorvellinTest" in window);
    await expect.poll(async () => (await view()).updateStatus?.version ?? null, { timeout: 15_000 }).toBe("9.0.0");
    expect((await view()).updateNoticeVisible).toBe(false);

    // 9.0.1 is offered at the next check: the notice shows at once.
    server.publish("9.0.1", "更稳");
    await call(page, "checkForUpdate");
    expect(await view()).toMatchObject({ updateStatus: { version: "9.0.1" }, updateNoticeVisible: true });

    // 9.0.0 again: postponed until 720 minutes after the postponement.
    server.publish("9.0.0", "提醒更准时");
    await call(page, "checkForUpdate");
    expect((await view()).updateNoticeVisible).toBe(false);
    const remindAfter = (await view()).updateSnooze!.remindAfter;
    await page.clock.fastForward(remindAfter - (await page.evaluate(() => Date.now())) + 1_000);
    expect((await view()).updateNoticeVisible).toBe(true);
  });
});
