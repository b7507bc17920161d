// Reminders against the headless host: a due scheduled task reaches the
// native reminder service, which delivers it as a desktop notification and
// tells the page, whose due-task check then offers it in the conversation.
// One schedule ten years and more ahead must not keep the list from being
// registered.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium } from "./support/chromium";
import { consentGiven } from "./support/consent";
import { createProfile, programPath, startHost } from "./support/headlessHost";
import type { Profile, RunningHost } from "./support/headlessHost";

interface Hook {
  controller(): { productStateLoaded: boolean; conversationMessages: { role: string; content: string }[] };
  dispatch(action: object): void;
}

const hookOf = (page: Page) => page.evaluateHandle(() => (window as unknown as { __quorvellinTest: Hook }).__quorvellinTest);

const scheduledTask = (id: string, dueAt: string) => ({
  id,
  workspaceId: "workspace-local",
  studentId: "student-local",
  origin: "user",
  instruction: id === "due" ? "复习  错题本" : "十年后的安排",
  schedule: { kind: "once", expression: "今天", timezone: "Asia/Shanghai" },
  status: "active",
  dueAt,
  createdAt: "2026-03-01T08:00:00.000Z",
  updatedAt: "2026-03-01T08:00:00.000Z",
});

describe.skipIf(!existsSync(programPath))("scheduled reminders in the shell", () => {
  let browser: Browser;
  let profile: Profile;
  let host: RunningHost;
  let notificationLog: string;

  beforeAll(async () => {
    browser = await launchChromium();
    profile = createProfile("reminders");
    notificationLog = join(profile.home, "notifications.log");
    host = await startHost(profile, { env: { QUORVELLIN_TEST_NOTIFICATION_LOG: notificationLog } });
  });
  afterAll(async () => {
    await host?.stop();
    await browser?.close();
    profile?.remove();
  });

  const delivered = (): unknown[] =>
    existsSync(notificationLog)
      ? readFileSync(notificationLog, "utf8")
          .split("\n")
          .filter((line) => line !== "")
          .map((line) => JSON.parse(line) as unknown)
      : [];

  it("delivers a due task's reminder and offers the task", async () => {
    const context = await browser.newContext({ permissions: ["notifications"] });
    const page = await context.newPage();
    await consentGiven(page);
    await page.addInitScript(() => {
      localStorage.setItem("quorvellin:task-notifications-v1", "enabled");
      localStorage.setItem(
        "quorvellin:reminder-preferences-v1",
        JSON.stringify({ sound: false, voice: false, quietHoursEnabled: false, quietStart: "22:00", quietEnd: "07:00" }),
      );
    });
    await page.goto(`${host.url}&testHooks=1`);
    await page.waitForFunction(() => "__quorvellinTest" in window);
    await expect.poll(async () => (await hookOf(page)).evaluate((hook) => hook.controller().productStateLoaded)).toBe(true);

    const now = Date.now();
    const hook = await hookOf(page);
    for (const task of [
      scheduledTask("far", new Date(now + 315_360_000_000 + 86_400_000).toISOString()),
      scheduledTask("due", new Date(now - 60_000).toISOString()),
    ]) {
      await hook.evaluate((target, scheduledTask) => target.dispatch({ type: "scheduledTaskUpserted", scheduledTask }), task);
    }

    await expect.poll(delivered, { timeout: 15_000 }).toEqual([{ title: "澄栎提醒 · 孩子1", body: "复习 错题本" }]);
    await expect
      .poll(async () => (await hookOf(page)).evaluate((target) => target.controller().conversationMessages.map((entry) => entry.content)))
      .toContain("之前安排的“复习  错题本”现在到时间了。要现在开始吗？你也可以告诉我先放一放，或者补充最近的情况。");
    await context.close();
  });
});
