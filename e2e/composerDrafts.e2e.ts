// The composer in the page against the headless host: each child's unsent
// text is kept through switches and a reload, and a skill command is
// answered in the conversation without reaching any model or the AI service.
import { existsSync } from "node:fs";
import type { Browser, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { consentGiven } from "./support/consent";
import { programPath } from "./support/headlessHost";
import type { RunningHost } from "./support/headlessHost";
import { useBrowserHostAndFakes } from "./support/suite";

interface ControllerView {
  productStateLoaded: boolean;
  persistenceStatus: string;
  composerText: string;
  runStatus: string;
  consentDialogOpen: boolean;
  currentStudent: { id: string };
  conversationMessages: { role: string; content: string }[];
}

interface Hook {
  controller(): ControllerView;
  call(name: string, ...args: unknown[]): Promise<unknown>;
  dispatch(action: object): void;
}

const hookOf = (page: Page) => page.evaluateHandle(() => (window as unknown as { __quorvellinTest: Hook }).__quorvellinTest);

async function controller(page: Page): Promise<ControllerView> {
  return (await hookOf(page)).evaluate((hook) => hook.controller());
}

async function openPage(browser: Browser, host: RunningHost, consent: boolean): Promise<Page> {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  if (consent) await consentGiven(page);
  await page.goto(`${host.url}&testHooks=1`);
  await page.waitForFunction(() => "__quorvellinTest" in window);
  // Text typed before the load would give way to the loaded draft.
  await expect.poll(async () => (await controller(page)).productStateLoaded).toBe(true);
  return page;
}

const secondChild = {
  type: "studentAdded",
  student: { id: "student-second", displayName: "妹妹", grade: "高一" },
  conversation: {
    id: "conversation-student-second",
    workspaceId: "workspace-local",
    studentId: "student-second",
    kind: "primary",
    title: "妹妹的持续对话",
    createdAt: "2026-03-01T08:00:00.000Z",
    updatedAt: "2026-03-01T08:00:00.000Z",
  },
};

describe.skipIf(!existsSync(programPath))("the composer in the shell", () => {
  const suite = useBrowserHostAndFakes("composer");

  it("keeps each child's unsent text across switches and a reload", async () => {
    const page = await openPage(suite.browser, suite.host, true);
    const input = page.getByLabel("对话输入");
    const switcher = page.getByLabel("切换当前学生");
    await input.fill("二次函数顶点怎么求");

    await (await hookOf(page)).evaluate((hook, action) => hook.dispatch(action), secondChild);
    await expect.poll(async () => (await controller(page)).currentStudent.id).toBe("student-second");
    await expect.poll(() => input.inputValue()).toBe("");
    await input.fill("英语完形填空");

    await switcher.selectOption("student-local");
    await expect.poll(() => input.inputValue()).toBe("二次函数顶点怎么求");
    await switcher.selectOption("student-second");
    await expect.poll(() => input.inputValue()).toBe("英语完形填空");

    await expect.poll(async () => (await controller(page)).persistenceStatus).toBe("saved");
    await page.reload();
    await page.waitForFunction(() => "__quorvellinTest" in window);
    await expect.poll(async () => (await controller(page)).productStateLoaded).toBe(true);
    expect((await controller(page)).currentStudent.id).toBe("student-second");
    await expect.poll(() => page.getByLabel("对话输入").inputValue()).toBe("英语完形填空");
    await page.getByLabel("切换当前学生").selectOption("student-local");
    await expect.poll(() => page.getByLabel("对话输入").inputValue()).toBe("二次函数顶点怎么求");
    await page.close();
  });

  it("answers a skill command before the consent and without any model call", async () => {
    const page = await openPage(suite.browser, suite.host, false);
    const consent = page.getByRole("dialog", { name: "启用云端 AI 处理" });
    await consent.waitFor();
    await consent.getByRole("button", { name: "暂不启用" }).click();
    await consent.waitFor({ state: "detached" });
    const before = (await controller(page)).conversationMessages.length;

    const command = "确认强制安装 Skill";
    await (await hookOf(page)).evaluate((hook, text) => hook.call("submitPrompt", text), command);

    const reply = "没有找到等待二次确认的 Skill。请先把 Skill 的 GitHub 文件地址发给我。";
    const state = await controller(page);
    expect(state.conversationMessages.slice(before).map(({ role, content }) => [role, content])).toEqual([
      ["user", command],
      ["assistant", reply],
    ]);
    expect(state).toMatchObject({ runStatus: "idle", consentDialogOpen: false, composerText: "" });
    // A reply outside any task is kept in the closed box of the conversation outside tasks.
    await page.locator(".legacy-conversation summary").click();
    await page.getByText(reply).waitFor();
    expect(suite.fakes.service.requests).toEqual([]);
    expect(suite.fakes.provider.requests).toEqual([]);
    await page.close();
  });
});
