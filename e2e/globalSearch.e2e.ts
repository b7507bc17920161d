// The global search in the page: a phrase from an earlier conversation is
// found, and choosing the hit opens the task it belongs to; a result saved
// from a model's answer is found by its words and shown as readable text.
import { existsSync } from "node:fs";
import { beforeAll, describe, expect, it } from "vitest";
import { relayPath } from "../tools/fakes/aiService";
import { textChunk } from "../tools/fakes/sse";
import { immediate } from "../apps/desktop/test/support/resultFixtures";
import { consentGiven } from "./support/consent";
import { programPath } from "./support/headlessHost";
import { immediatePlanner, mainRunOf, stream } from "./support/modelFakes";
import { controller, openHookedPage } from "./support/pageHook";
import { useBrowserAndHost, useBrowserHostAndFakes } from "./support/suite";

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

describe.skipIf(!existsSync(programPath))("global search of a saved result", () => {
  const suite = useBrowserHostAndFakes("search-result");

  beforeAll(() => {
    suite.fakes.service.standing(relayPath, (request) => {
      const body = request.body.toString("utf8");
      const { runId } = JSON.parse(body) as { runId: string };
      if (runId.startsWith("run-planner-")) return stream(textChunk(JSON.stringify(immediatePlanner)));
      if (runId.startsWith("review-")) return stream(textChunk(JSON.stringify({ decision: "confirmed", findings: ["讲解正确"] })));
      // The answer cites the run's own note, as a model's answers do.
      const main = mainRunOf(body) || runId;
      return stream(textChunk(JSON.stringify(immediate({ knowledgePoint: "本周数学错题复习", sourceIds: [`note-${main}`] }))));
    });
  });

  it("finds the saved answer by a word of it and shows its readable text, not its JSON", async () => {
    const page = await openHookedPage(suite.browser, suite.host);
    const input = page.getByLabel("对话输入");
    await input.fill("帮我复习本周数学错题");
    await input.press("Enter");
    const start = page.getByRole("button", { name: "按这个目标开始" });
    const accept = page.getByRole("button", { name: "接受并保存" });
    await expect
      .poll(async () => (await start.count()) + (await accept.count()), { timeout: 30_000 })
      .toBeGreaterThan(0);
    if ((await start.count()) > 0) await start.click();
    await accept.click({ timeout: 30_000 });
    await page.getByRole("button", { name: "撤销本次保存" }).waitFor();
    const { taskArtifacts } = await controller<{ taskArtifacts: { id: string }[] }>(page);
    const runId = taskArtifacts[0]?.id.replace(/^artifact-/u, "") ?? "";
    expect(runId).toMatch(/^run-/u);

    await page.getByRole("button", { name: "全局搜索" }).click();
    const dialog = page.getByRole("dialog", { name: "全局搜索" });
    await dialog.getByLabel("搜索内容").fill("错题");
    await dialog.getByLabel("搜索内容").press("Enter");
    const saved = dialog.locator(".global-search-result").filter({ has: page.locator("small", { hasText: /^成果$/u }) });
    await saved.waitFor();
    expect(await saved.locator("p").innerText()).toBe("本周数学错题复习 · 需要先配方，再读出顶点。");
    // Neither the JSON nor the run's id in any snippet, the file of the saved result included.
    const snippets = await dialog.locator(".global-search-result p").allInnerTexts();
    expect(snippets.length).toBeGreaterThan(0);
    for (const snippet of snippets) {
      expect(snippet).not.toContain('{"');
      expect(snippet).not.toContain(runId);
    }
    await page.close();
  });
});
