// The global search in the page: a phrase from an earlier conversation is
// found, and choosing the hit opens the task it belongs to.
import { existsSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { consentGiven } from "./support/consent";
import { programPath } from "./support/headlessHost";
import { useBrowserAndHost } from "./support/suite";

const scope = { workspaceId: "workspace-local", studentId: "student-local" };

function task(id: string, title: string, at: string) {
  return { ...scope, id, title, status: "completed", createdAt: at, updatedAt: at };
}

describe.skipIf(!existsSync(programPath))("global search", () => {
  const suite = useBrowserAndHost("search");

  it("finds a message of an older task and opens that task", async () => {
    const page = await suite.browser.newPage({ viewport: { width: 1440, height: 900 } });
    await consentGiven(page);
    await page.goto(`${suite.host.url}&testHooks=1`);
    await page.waitForFunction(() => "__quorvellinTest" in window);
    const actions = [
      { type: "taskCreated", task: task("task-older", "二次函数错题复盘", "2026-03-01T08:00:00.000Z") },
      { type: "taskCreated", task: task("task-newer", "英语作文提纲", "2026-03-02T08:00:00.000Z") },
      {
        type: "messageAppended",
        message: {
          ...scope,
          id: "message-older",
          conversationId: "conversation-student-local",
          role: "user",
          kind: "message",
          content: "顶点式配方总是出错，帮我看看",
          sourceIds: [],
          taskId: "task-older",
          createdAt: "2026-03-01T08:01:00.000Z",
        },
      },
    ];
    await page.evaluate((list) => {
      const hook = (window as unknown as { __quorvellinTest: { dispatch(action: object): void } }).__quorvellinTest;
      for (const action of list) hook.dispatch(action);
    }, actions);
    await expect.poll(() => page.locator(".task-canvas h1").innerText()).toBe("英语作文提纲");

    await page.getByRole("button", { name: "全局搜索" }).click();
    const dialog = page.getByRole("dialog", { name: "全局搜索" });
    await expect.poll(() => dialog.getByText("输入一句自然语言，结果只限定在当前学生空间。").count()).toBe(1);
    await dialog.getByLabel("搜索内容").fill("配方出错");
    await dialog.getByLabel("搜索内容").press("Enter");
    const hit = dialog.locator(".global-search-result", { hasText: "顶点式配方总是出错" });
    await hit.waitFor();
    expect(await hit.innerText()).toContain("历史对话");
    await hit.click();

    await expect.poll(() => page.getByRole("dialog", { name: "全局搜索" }).count()).toBe(0);
    expect(await page.locator(".task-canvas h1").innerText()).toBe("二次函数错题复盘");
    await page.close();
  });
});
