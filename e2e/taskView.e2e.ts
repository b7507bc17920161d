// The task view in the page against the headless host: the welcome and its
// starters, a task's conversation with its goal card and result versions,
// the missing-task notice, an approval restored at start, and the keys of
// the composer. Product state goes in through the page hook; controller
// state through stored preferences.
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { consentGiven } from "./support/consent";
import { programPath, repositoryRoot } from "./support/headlessHost";
import type { RunningHost } from "./support/headlessHost";
import { useBrowserAndHost } from "./support/suite";

const artifactDirectory = join(repositoryRoot, "test-artifacts");
const scope = { workspaceId: "workspace-local", studentId: "student-local" };
const at = (minute: number) => new Date(Date.UTC(2026, 2, 1, 8, minute)).toISOString();

interface Hook {
  dispatch(action: object): void;
  productState(): Record<string, unknown> & { artifacts: unknown[] };
  controller(): { productStateLoaded: boolean; conversationMessages: { content: string }[] };
  call(name: string, ...args: unknown[]): Promise<unknown>;
}

const hookOf = (page: Page) => page.evaluateHandle(() => (window as unknown as { __quorvellinTest: Hook }).__quorvellinTest);

async function openPage(browser: Browser, host: RunningHost, viewport = { width: 1440, height: 900 }, init?: (page: Page) => Promise<void>) {
  const page = await browser.newPage({ viewport });
  await consentGiven(page);
  if (init !== undefined) await init(page);
  await page.goto(`${host.url}&testHooks=1`);
  await page.waitForFunction(() => "__quorvellinTest" in window);
  await expect.poll(async () => (await hookOf(page)).evaluate((hook) => hook.controller().productStateLoaded)).toBe(true);
  return page;
}

async function dispatch(page: Page, ...actions: object[]) {
  await (await hookOf(page)).evaluate((hook, list) => list.forEach((action) => hook.dispatch(action)), actions);
}

async function screenshot(page: Page, name: string) {
  mkdirSync(artifactDirectory, { recursive: true });
  await page.screenshot({ path: join(artifactDirectory, name) });
}

const message = (id: string, role: "user" | "assistant", content: string, minute: number, sourceIds: string[] = []) => ({
  type: "messageAppended",
  message: {
    ...scope,
    id,
    conversationId: "conversation-student-local",
    role,
    kind: "message",
    content,
    sourceIds,
    taskId: "task-vertex",
    createdAt: at(minute),
  },
});

const taskActions = [
  {
    type: "taskCreated",
    task: {
      ...scope,
      id: "task-vertex",
      title: "二次函数顶点",
      status: "awaiting_confirmation",
      goal: {
        summary: "讲清顶点公式并配一道自测题",
        deliverables: ["一份换讲法的讲解", "一道自测题"],
        completionCriteria: ["孩子能独立求出顶点"],
        sourceSummary: "孩子上传的错题照片",
        requiresConfirmation: true,
      },
      createdAt: at(0),
      updatedAt: at(0),
    },
  },
  message("message-question", "user", "<script>window.injected = 1</script>顶点怎么求？", 1),
  message("message-answer", "assistant", "先配方。\n\n再读出顶点。", 2, ["evidence-photo"]),
];

const artifact = (version: number) => ({
  ...scope,
  id: `artifact-vertex-${version}`,
  taskId: "task-vertex",
  title: `顶点讲解 第${version}稿`,
  status: "proposed",
  version,
  createdAt: at(10 + version),
  content: {
    format: "markdown",
    body: `第${version}稿正文`,
    sourceIds: ["evidence-photo"],
    generatedBy: { skillId: "open-analysis", skillVersion: "1.0.0", outputContractName: "open-analysis-output" },
    generatedAt: at(10 + version),
  },
});

describe.skipIf(!existsSync(programPath))("the task view", () => {
  const suite = useBrowserAndHost("task-view");

  it("opens a fresh start on the welcome, and a starter fills and focuses the composer", async () => {
    for (const viewport of [
      { width: 1440, height: 900 },
      { width: 700, height: 760 },
    ]) {
      const page = await openPage(suite.browser, suite.host, viewport);
      await page.getByRole("region", { name: "开始第一个学习任务" }).waitFor();
      await screenshot(page, `welcome-${viewport.width}x${viewport.height}.png`);
      await page.close();
    }
    const page = await openPage(suite.browser, suite.host);
    await page.getByRole("button", { name: /讲懂一道错题/ }).click();
    const input = page.getByLabel("对话输入");
    await expect.poll(() => input.inputValue()).toBe("请结合这道错题和孩子的作答，换一种更容易理解的方式讲清楚，并设计一道自测题。");
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("对话输入");
    await page.close();
  });

  it("shows a task's messages as text, its goal card and two result versions", async () => {
    const page = await openPage(suite.browser, suite.host);
    await dispatch(page, ...taskActions);
    const state = await (await hookOf(page)).evaluate((hook) => hook.productState());
    await dispatch(page, { type: "stateLoaded", state: { ...state, artifacts: [...state.artifacts, artifact(1), artifact(2)] } });
    await (await hookOf(page)).evaluate((hook) => hook.call("openTask", "task-vertex"));

    const question = page.locator(".persisted-message.user-message .answer-body p");
    await expect.poll(() => question.textContent()).toBe("<script>window.injected = 1</script>顶点怎么求？");
    expect(await page.evaluate(() => (window as unknown as { injected?: number }).injected)).toBeUndefined();
    const answer = page.locator(".persisted-message.assistant-message .answer-body");
    expect(await answer.locator("p").allTextContents()).toEqual(["先配方。", "再读出顶点。"]);
    expect(await answer.locator("br").count()).toBe(1);
    expect(await answer.locator(".attachment-chip").textContent()).toBe("参考 1 条资料");

    const goal = page.getByRole("region", { name: "本次任务目标" });
    expect(await goal.locator("h2").textContent()).toBe("讲清顶点公式并配一道自测题");
    expect(await goal.locator(".family-task-state").textContent()).toBe("等待确认");

    const versions = page.getByLabel("成果版本").locator(".artifact-version-buttons button");
    expect(await versions.allTextContents()).toEqual(["第2版", "第1版"]);
    expect(await page.locator(".answer-document h2").textContent()).toBe("顶点讲解 第2稿");
    expect(await page.locator(".answer-document .method-tag").textContent()).toBe("待分类");
    await page.getByRole("button", { name: "查看第 1 版成果" }).click();
    await page.getByText("这是保留的历史版本").waitFor();
    expect(await page.locator(".answer-document h2").textContent()).toBe("顶点讲解 第1稿");
    await page.getByRole("button", { name: "返回最新版" }).click();
    await page.getByRole("button", { name: "只调整其中一部分" }).click();
    const instruction = page.getByLabel("希望调整哪一部分？");
    expect(await instruction.getAttribute("maxlength")).toBe("1000");
    await expect.poll(() => page.getByRole("button", { name: "生成新版本" }).isDisabled()).toBe(true);
    await instruction.fill("只改第二段");
    await expect.poll(() => page.getByRole("button", { name: "生成新版本" }).isDisabled()).toBe(false);
    await page.getByLabel("希望调整哪一部分？").evaluate((element) => element.scrollIntoView());
    await screenshot(page, "conversation-result-1440x900.png");
    await page.setViewportSize({ width: 700, height: 760 });
    await screenshot(page, "conversation-result-700x760.png");
    await page.close();
  });

  it("shows the missing-task notice for a task that does not exist and returns to the newest", async () => {
    const page = await openPage(suite.browser, suite.host);
    await (await hookOf(page)).evaluate((hook) => hook.call("openTask", "task-gone"));
    await page.getByText("这项任务已不存在或尚未同步").waitFor();
    expect(await page.getByRole("region", { name: "开始第一个学习任务" }).count()).toBe(0);
    await page.getByRole("button", { name: "返回最近任务" }).click();
    await expect.poll(() => page.getByText("这项任务已不存在或尚未同步").count()).toBe(0);
    await page.close();
  });

  it("restores a pending approval at start with its card, and locks the composer", async () => {
    const now = Date.now();
    const approval = {
      id: "approval-1",
      signature: "signature-1",
      token: "token-1",
      ...scope,
      runId: "run-1",
      toolName: "memory.delete",
      actionLabel: "永久删除一条学习观察",
      detail: "删除后这条观察不会再用于后续建议。",
      argumentSummary: "本次永久删除：<b>观察 7</b>",
      effect: "reversible_workspace_write",
      reversible: false,
      status: "pending",
      createdAt: new Date(now - 1000).toISOString(),
      expiresAt: new Date(now + 300_000).toISOString(),
    };
    for (const viewport of [
      { width: 1440, height: 900 },
      { width: 700, height: 760 },
    ]) {
      const page = await openPage(suite.browser, suite.host, viewport, async (target) => {
        await target.addInitScript((text) => localStorage.setItem("quorvellin:pending-agent-approval-v1", text), JSON.stringify(approval));
      });
      const card = page.getByRole("region", { name: "Agent 单次操作确认" });
      await card.waitFor();
      expect(await page.locator(".live-model-response h2").textContent()).toBe("下一步需要您的确认");
      expect(await card.locator(".agent-approval-subject span").textContent()).toBe("本次永久删除：<b>观察 7</b>");
      expect(await card.getByText("执行后不可恢复").count()).toBe(1);
      expect(await page.getByLabel("对话输入").isDisabled()).toBe(true);
      expect(await page.getByRole("button", { name: "发送" }).isDisabled()).toBe(true);
      expect(await page.locator(".run-journey").count()).toBe(0);
      await card.scrollIntoViewIfNeeded();
      await screenshot(page, `approval-${viewport.width}x${viewport.height}.png`);
      await page.close();
    }
  });

  it("sends on Enter, not on Shift+Enter nor on the Enter that ends a composition", async () => {
    const page = await openPage(suite.browser, suite.host);
    await page.getByRole("button", { name: "新建任务" }).click();
    await page.getByRole("region", { name: "开始第一个学习任务" }).waitFor();
    const input = page.getByLabel("对话输入");
    await input.fill("第一行");
    await input.press("Shift+Enter");
    await expect.poll(() => input.inputValue()).toBe("第一行\n");
    // The Enter that closes an input-method composition: keyCode 229, isComposing false in WebKit.
    await input.evaluate((element) => {
      const closing = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
      Object.defineProperty(closing, "keyCode", { get: () => 229 });
      element.dispatchEvent(closing);
      element.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", isComposing: true, bubbles: true, cancelable: true }));
    });
    expect(await input.inputValue()).toBe("第一行\n");
    const sent = async () =>
      (await (await hookOf(page)).evaluate((hook) => hook.controller().conversationMessages)).map((message) => message.content);
    expect(await sent()).not.toContain("第一行");
    await input.fill("用 Enter 发送这一句");
    await input.press("Enter");
    await expect.poll(sent).toContain("用 Enter 发送这一句");
    await page.close();
  });
});
