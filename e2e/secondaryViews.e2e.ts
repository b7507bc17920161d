// The secondary views, settings and dialogs against the real back end: each
// view from the sidebar with its title, scheduled rows, archive and restore,
// the expert centre with its portraits, the library's folders, settings and
// the first start.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium } from "./support/chromium";
import { consentGiven } from "./support/consent";
import { createProfile, programPath, startHost } from "./support/headlessHost";
import type { Profile, RunningHost } from "./support/headlessHost";
import { configureWorkspace, controllerValue, dispatchAll, openHookedPage, openWithHook, screenshot } from "./support/pageHook";

const scope = { workspaceId: "workspace-local", studentId: "student-local" };

function task(id: string, title: string, status: string, at: string, extra: object = {}) {
  return { type: "taskCreated", task: { ...scope, id, title, status, createdAt: at, updatedAt: at, ...extra } };
}

function schedule(id: string, instruction: string, updatedAt: string, extra: object = {}) {
  return {
    type: "scheduledTaskUpserted",
    scheduledTask: {
      ...scope,
      id,
      origin: "user",
      instruction,
      schedule: { kind: "recurring", expression: "每周日 20:00", timezone: "Asia/Shanghai" },
      status: "active",
      createdAt: updatedAt,
      updatedAt,
      ...extra,
    },
  };
}

describe.skipIf(!existsSync(programPath))("secondary views, settings and dialogs", () => {
  let browser: Browser;
  let profile: Profile;
  let host: RunningHost;
  let openerLog: string;
  let chosenRoot: string;

  beforeAll(async () => {
    browser = await launchChromium();
    profile = createProfile("secondary");
    openerLog = join(profile.home, "opened.log");
    chosenRoot = join(profile.home, "我们的学习资料");
    mkdirSync(chosenRoot);
    host = await startHost(profile, {
      env: { QUORVELLIN_TEST_FOLDER_DIALOG: chosenRoot, QUORVELLIN_TEST_OPENER_LOG: openerLog },
    });
  });

  afterAll(async () => {
    await host?.stop();
    await browser?.close();
    profile?.remove();
  });

  it("a first start sets up the workspace in the chosen folder, then asks for consent", async () => {
    const page = await openHookedPage(browser, host, { consent: false });
    // The setup dialog is drawn above the consent dialog: it is answered first.
    const setup = page.getByRole("dialog", { name: "先认识一下孩子" });
    await setup.waitFor();
    expect(await setup.getByRole("button", { name: /关闭/ }).count()).toBe(0);
    await screenshot(page, "dialog-workspace-setup.png");
    const commands: string[] = [];
    page.on("request", (request) => {
      const name = /\/__command\/([a-z_]+)$/.exec(request.url())?.[1];
      if (name !== undefined) commands.push(name);
    });
    await setup.getByLabel("怎么称呼孩子").fill("  ");
    await setup.getByRole("button", { name: "使用推荐位置" }).click();
    await setup.getByRole("alert").filter({ hasText: "请先填写学生称呼，信息只保存在本机。" }).waitFor();
    expect(commands.filter((name) => /^(configure|choose)_workspace_location$/.test(name))).toEqual([]);

    await setup.getByLabel("怎么称呼孩子").fill("小雨");
    await setup.getByLabel("当前年级").selectOption("高二");
    await setup.getByLabel("目前最想先解决什么（可跳过）").fill("英语单词总是忘");
    await setup.getByRole("button", { name: "选择其他位置" }).click();
    await expect.poll(() => page.getByRole("dialog", { name: "先认识一下孩子" }).count(), { timeout: 15_000 }).toBe(0);

    const consent = page.getByRole("dialog", { name: "启用云端 AI 处理" });
    await consent.waitFor();
    await screenshot(page, "dialog-consent.png");
    await consent.getByRole("button", { name: "同意并继续" }).click();
    await consent.waitFor({ state: "detached" });

    expect(await controllerValue(page, "currentStudent")).toMatchObject({ displayName: "小雨", grade: "高二" });
    expect(await controllerValue(page, "composerText")).toBe("英语单词总是忘");
    const summaries = await host.command("workspace_directory_summaries", { request: { studentName: "小雨" } });
    const folders = summaries.ok as { absolutePath: string; directoryName: string }[];
    expect(folders.map((folder) => folder.directoryName)).toContain("00_收件箱");
    for (const folder of folders) {
      expect(folder.absolutePath.startsWith(chosenRoot)).toBe(true);
      expect(existsSync(folder.absolutePath)).toBe(true);
    }
    await page.close();
  });

  it("opens each secondary view from the sidebar with its title", async () => {
    const page = await openHookedPage(browser, host);
    const sidebar = page.getByRole("complementary", { name: "家庭学习工作区" });
    const views: [string, string, string][] = [
      ["学习任务", "学习任务", "view-history.png"],
      ["澄栎专家团", "专家中心", "view-experts.png"],
      ["计划与提醒", "计划与提醒", "view-scheduled.png"],
      ["成长记录", "成长记录", "view-dashboard.png"],
      ["资料库", "资料库", "view-library.png"],
      ["英语单词记忆", "英语词汇记忆", "view-vocabulary.png"],
    ];
    for (const [entry, title, file] of views) {
      await sidebar.getByRole("button", { name: entry }).first().click();
      await expect.poll(() => page.locator(".secondary-canvas h1").innerText()).toBe(title);
      expect(await page.locator(".secondary-canvas .eyebrow").first().innerText()).toBe("小雨 · 高二");
      await screenshot(page, file);
    }
    await page.close();
  });

  it("lists the student's schedules newest first and offers changes through the conversation", async () => {
    const page = await openHookedPage(browser, host);
    await dispatchAll(page, [
      schedule("schedule-old", "复盘英语阅读", "2026-03-01T08:00:00.000Z"),
      schedule("schedule-new", "周末整理错题", "2026-03-05T08:00:00.000Z", {
        origin: "model_review",
        dueAt: "2026-03-08T11:30:00.000Z",
      }),
    ]);
    await page.getByRole("button", { name: "计划与提醒" }).first().click();
    const rows = page.locator(".scheduled-task-row");
    await expect.poll(() => rows.count()).toBe(2);
    expect(await rows.locator("strong").allInnerTexts()).toEqual(["周末整理错题", "复盘英语阅读"]);
    expect(await rows.first().locator("span").last().innerText()).toBe("澄栎建议 · 每周日 20:00");
    expect(await rows.last().locator("small").innerText()).toBe("进行中");
    await screenshot(page, "view-scheduled-rows.png");

    await rows.first().getByRole("button", { name: "通过对话修改" }).click();
    await expect.poll(() => controllerValue(page, "primaryView")).toBe("task");
    expect(await controllerValue(page, "composerText")).toBe("请修改这项安排（schedule-new）：");
    expect(await controllerValue(page, "composerSkillId")).toBe("scheduled-task");
    await page.close();
  });

  it("archives the finished tasks and restores them", async () => {
    const page = await openHookedPage(browser, host);
    await dispatchAll(page, [
      task("task-done", "二次函数复盘", "completed", "2026-03-01T08:00:00.000Z", { completedAt: "2026-03-01T09:05:00.000Z" }),
      task("task-open", "英语作文提纲", "running", "2026-03-02T08:00:00.000Z"),
      task("task-review", "阶段复盘", "completed", "2026-03-03T08:00:00.000Z", { skillId: "stage-review" }),
    ]);
    await page.getByRole("button", { name: "学习任务" }).first().click();
    const filters = page.getByRole("group", { name: "筛选学习任务" });
    // The views other than the task view load on first opening.
    await filters.waitFor();
    expect(await filters.getByRole("button").allTextContents()).toEqual(["全部2", "待处理1", "已结束1", "已归档0"]);
    const done = page.locator(".task-history-row", { hasText: "二次函数复盘" });
    expect(await done.locator(".history-meta-line").innerText()).toContain("处理 1小时5分钟");
    expect(await done.locator(".family-task-state").innerText()).toBe("已完成");

    await page.getByRole("button", { name: "归档已结束任务" }).click();
    await expect.poll(() => filters.getByRole("button", { pressed: true }).textContent()).toBe("已归档1");
    expect(await page.locator(".task-history-row strong").allInnerTexts()).toEqual(["二次函数复盘"]);
    await screenshot(page, "view-history-archived.png");

    await filters.getByRole("button", { name: /全部/ }).click();
    expect(await page.locator(".task-history-row strong").allInnerTexts()).toEqual(["英语作文提纲"]);
    await filters.getByRole("button", { name: /已归档/ }).click();
    await page.getByRole("button", { name: "恢复全部" }).click();
    await expect.poll(() => filters.getByRole("button", { pressed: true }).textContent()).toBe("全部2");
    expect(await page.getByRole("button", { name: "归档已结束任务" }).isEnabled()).toBe(true);
    await page.close();
  });

  it("finds, stars and summons an expert, who becomes the companion", async () => {
    const page = await openHookedPage(browser, host);
    await page.getByRole("button", { name: "澄栎专家团" }).first().click();
    const search = page.getByLabel("搜索专家");
    await search.fill("数学题听不懂");
    const cards = page.locator(".expert-card");
    await expect.poll(() => cards.count()).toBeGreaterThan(0);
    const first = cards.first();
    const name = await first.locator("h3").innerText();
    expect(await page.locator(".expert-count-badge").innerText()).toBe("13 位专家");

    await first.getByRole("button", { name: `收藏${name}` }).click();
    expect(await first.getByRole("button", { name: `取消收藏${name}` }).getAttribute("aria-pressed")).toBe("true");
    const stored = await page.evaluate(() => localStorage.getItem("quorvellin.saved-expert-ids.v1"));
    expect(JSON.parse(stored ?? "[]")).toHaveLength(1);

    await page.getByRole("tab", { name: /我的专家/ }).click();
    expect(await page.getByRole("tab", { name: /我的专家/ }).textContent()).toBe("我的专家1");
    await page.getByRole("button", { name: "清空专家搜索" }).click();
    expect(await cards.count()).toBe(1);
    await screenshot(page, "view-experts-saved.png");

    await cards.first().getByRole("button", { name: `请${name}帮我` }).click();
    await expect.poll(() => controllerValue(page, "primaryView")).toBe("task");
    const [savedIds, appearance, activeExpertId] = await Promise.all([
      controllerValue<string[]>(page, "savedExpertIds"),
      controllerValue<{ companionExpertId: string }>(page, "appearanceSettings"),
      controllerValue<string>(page, "activeExpertId"),
    ]);
    expect(appearance.companionExpertId).toBe(savedIds[0]);
    expect(activeExpertId).toBe(savedIds[0]);

    await page.getByRole("button", { name: "澄栎专家团" }).first().click();
    expect(await page.getByRole("tab", { name: /我的专家/ }).getAttribute("aria-selected")).toBe("true");
    expect(await page.getByRole("button", { name: `请${name}帮我` }).innerText()).toBe("当前专家");
    await page.getByRole("tab", { name: "更多能力" }).click();
    await page.locator(".support-component-row").waitFor();
    await screenshot(page, "view-experts-capabilities.png");
    await page.close();
  });

  it("shows each expert's own portrait over the drawn figure, which stays when a portrait cannot load", async () => {
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    await consentGiven(page);
    await page.route(/\/assets\/mistake-review-[^/]*\.svg$/u, (route) => route.fulfill({ status: 404, body: "" }));
    await openWithHook(page, host.url);
    await page.getByRole("button", { name: "澄栎专家团" }).first().click();

    const math = page.locator(".expert-card .expert-avatar-math-explanation");
    await math.scrollIntoViewIfNeeded();
    const image = math.locator("img.expert-avatar-image");
    await expect.poll(() => image.evaluate((element: HTMLImageElement) => element.complete && element.naturalWidth)).toBe(384);
    expect(await image.getAttribute("src")).toMatch(/^\/assets\/math-explanation-[^/]*\.svg$/u);

    const refused = page.locator(".expert-card .expert-avatar-mistake-review");
    await refused.scrollIntoViewIfNeeded();
    await expect.poll(() => refused.locator("img").count()).toBe(0);
    expect(await refused.locator(".expert-avatar-face").isVisible()).toBe(true);
    expect(await refused.locator(".expert-avatar-badge svg").count()).toBe(1);
    await page.close();
  });

  it("refreshes the library and opens folders in the file manager only", async () => {
    const page = await openHookedPage(browser, host);
    await page.getByRole("button", { name: "资料库" }).first().click();
    const summaries = await host.command("workspace_directory_summaries", { request: { studentName: "小雨" } });
    const inbox = (summaries.ok as { absolutePath: string; directoryName: string }[]).find(
      (folder) => folder.directoryName === "00_收件箱",
    );
    writeFileSync(join(inbox!.absolutePath, "月考试卷.JPG"), "not really a picture");
    await page.getByRole("button", { name: "刷新" }).click();
    const recent = page.locator(".library-recent-list button", { hasText: "月考试卷.JPG" });
    await recent.waitFor();
    expect(await recent.locator("small").innerText()).toBe("我上传的 · 打开所在位置");
    await screenshot(page, "view-library-files.png");

    await recent.click();
    await page.getByRole("button", { name: /我的资料/ }).click();
    await page.getByRole("button", { name: "打开本地资料" }).click();
    await expect.poll(() => (existsSync(openerLog) ? readFileSync(openerLog, "utf8").trim().split("\n") : []).length).toBe(3);
    const opened = readFileSync(openerLog, "utf8").trim().split("\n");
    expect(opened.slice(0, 2).every((line) => line.includes("00_收件箱"))).toBe(true);
    expect(opened[2]).toContain(chosenRoot);
    await page.close();
  });

  it("shows the settings with WeChat, updates, reminders and the summary export", async () => {
    const page = await openHookedPage(browser, host);
    await page.getByRole("button", { name: "设置", exact: true }).click();
    const settings = page.getByRole("dialog", { name: "设置", exact: true });
    await settings.waitFor();
    expect(await settings.locator(".weixin-remote-state").innerText()).toBe("未连接");
    expect(await settings.getByRole("button", { name: "连接微信" }).isEnabled()).toBe(true);
    expect(await settings.getByRole("button", { name: "检查更新" }).isEnabled()).toBe(true);
    const reminders = settings.locator(".reminder-settings-block");
    expect(await reminders.count()).toBe(1);
    await screenshot(page, "dialog-settings.png", true);
    await settings.getByRole("button", { name: "关闭", exact: true }).click();
    await expect.poll(() => page.getByRole("dialog", { name: "设置", exact: true }).count()).toBe(0);
    await page.close();
  });

  it("searches with Ctrl+K and opens a scheduled item in its view", async () => {
    const page = await openHookedPage(browser, host);
    await dispatchAll(page, [schedule("schedule-search", "背诵古诗文", "2026-03-06T08:00:00.000Z")]);
    await page.keyboard.press("Control+k");
    const dialog = page.getByRole("dialog", { name: "全局搜索" });
    await dialog.waitFor();
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("搜索内容");
    await page.keyboard.type("古诗文");
    await page.keyboard.press("Enter");
    const hit = dialog.locator(".global-search-result", { hasText: "背诵古诗文" });
    await hit.waitFor();
    await screenshot(page, "dialog-global-search.png");
    await hit.click();
    await expect.poll(() => page.locator(".secondary-canvas h1").innerText()).toBe("计划与提醒");
    await page.close();
  });
});

describe.skipIf(!existsSync(programPath))("the learning dashboard", () => {
  let browser: Browser;
  let profile: Profile;
  let host: RunningHost;

  beforeAll(async () => {
    browser = await launchChromium();
    profile = createProfile("dashboard");
    host = await startHost(profile);
    await configureWorkspace(host, join(profile.home, "学习空间"));
  });

  afterAll(async () => {
    await host?.stop();
    await browser?.close();
    profile?.remove();
  });

  it.each([
    [1440, 900],
    [700, 900],
  ])("is empty without records and filled with them at %i px", async (width, height) => {
    const page = await browser.newPage({ viewport: { width, height } });
    await consentGiven(page);
    await page.goto(`${host.url}&testHooks=1`);
    await page.waitForFunction(() => "__quorvellinTest" in window);
    await page.evaluate(() => {
      const hook = (window as unknown as { __quorvellinTest: { call(name: string, view: string): Promise<unknown> } }).__quorvellinTest;
      return hook.call("showView", "dashboard");
    });
    await page.locator(".secondary-canvas h1", { hasText: "成长记录" }).waitFor();
    await screenshot(page, `view-dashboard-empty-${width}.png`);

    const now = new Date();
    const at = (daysAgo: number) => new Date(now.getTime() - daysAgo * 86_400_000).toISOString();
    await dispatchAll(page, [
      task(`task-done-${width}`, "函数单调性讲解", "completed", at(1), { completedAt: at(1) }),
      schedule(`schedule-${width}`, "每周日复盘英语阅读", at(2)),
      {
        type: "memoryObservationUpserted",
        observation: {
          ...scope,
          id: `memory-${width}`,
          statement: "最近英语阅读理解进步明显",
          sourceIds: [`task-done-${width}`],
          status: "active",
          verificationStatus: "confirmed",
          observedAt: at(1),
          createdAt: at(1),
          updatedAt: at(1),
        },
      },
    ]);
    await expect.poll(() => page.locator(".secondary-canvas-body").innerText()).toContain("最近英语阅读理解进步明显");
    await screenshot(page, `view-dashboard-${width}.png`, true);
    await page.close();
  });
});
