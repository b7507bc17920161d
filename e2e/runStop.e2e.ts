// A model run that ends early in the page against the headless host and the
// fake AI service: "停止生成" in the middle of a slow answer closes the run as
// cancelled, and a run whose model answers 503 fails; neither leaves a
// transport error (a broken answer of the host's HTTP bridge) in the page's
// console. A stop while the experts advise ends their consultation too.
import { existsSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { relayPath } from "../tools/fakes/aiService";
import type { ScriptedAnswer } from "../tools/fakes/fakeServer";
import { sseEvents, streamHeaders, textChunk } from "../tools/fakes/sse";
import { consentGiven } from "./support/consent";
import { programPath } from "./support/headlessHost";
import { stream } from "./support/modelFakes";
import { useBrowserHostAndFakes } from "./support/suite";

// A plan whose goal waits for the family's confirmation.
const planner = {
  skillId: "immediate-learning",
  contextKind: "student-education",
  taskSummary: "理解二次函数的顶点",
  subject: "数学",
  knowledgePoint: "二次函数",
  complexity: "multi_step",
  deliverables: ["一份顶点讲解"],
  completionCriteria: ["能说出顶点坐标"],
};

interface ControllerView {
  runStatus: string;
  answerText: string;
  goalConfirmationTaskId: string | null;
}

type LedgerRow = { runId: string; status?: string; errorCode?: string };

const controller = (page: Page) =>
  page.evaluate(() => (window as unknown as { __quorvellinTest: { controller(): ControllerView } }).__quorvellinTest.controller());
const call = (page: Page, name: string) =>
  page.evaluate(
    (handler) => (window as unknown as { __quorvellinTest: { call(name: string): Promise<unknown> } }).__quorvellinTest.call(handler),
    name,
  );

/** The ledger closings of the runs whose id matches, as the page sends them; the main runs' by default. */
function ledgerFinishes(page: Page, runIds = /^run-(?!planner)/): LedgerRow[] {
  const rows: LedgerRow[] = [];
  page.on("request", (request) => {
    if (!request.url().endsWith("/__command/finish_model_run")) return;
    const { request: row } = request.postDataJSON() as { request: LedgerRow };
    if (runIds.test(row.runId)) rows.push(row);
  });
  return rows;
}

/** What the page's console says about failed loads and network errors. */
function transportErrors(page: Page): string[] {
  const seen: string[] = [];
  page.on("console", (message) => {
    if (/Failed to load resource|ERR_/.test(message.text())) seen.push(message.text());
  });
  return seen;
}

describe.skipIf(!existsSync(programPath))("a model run that ends early in the shell", () => {
  const suite = useBrowserHostAndFakes("run-stop");
  let mainAnswer: () => ScriptedAnswer;
  const mainRelays = () =>
    suite.fakes.service.requests.filter(
      (request) => request.path === relayPath && /"runId":"run-(?!planner)/.test(request.body.toString("utf8")),
    );

  beforeAll(async () => {
    suite.fakes.service.standing(relayPath, (request) => {
      const { runId } = JSON.parse(request.body.toString("utf8")) as { runId: string };
      if (runId.startsWith("run-planner-")) return stream(textChunk(JSON.stringify(planner)));
      return mainAnswer();
    });
    const configured = await suite.host.command("configure_workspace_location", {
      request: { rootPath: join(suite.profile.home, "学习空间"), students: [{ id: "student-local", displayName: "孩子1" }] },
    });
    expect(configured.error).toBeUndefined();
  });

  async function openAndSubmit(text: string): Promise<{ page: Page; finishes: LedgerRow[]; errors: string[] }> {
    const page = await suite.browser.newPage({ viewport: { width: 1440, height: 900 } });
    const errors = transportErrors(page);
    const finishes = ledgerFinishes(page);
    await consentGiven(page);
    await page.goto(`${suite.host.url}&testHooks=1`);
    await page.waitForFunction(() => "__quorvellinTest" in window);
    await call(page, "startFreshTask");
    const input = page.getByLabel("对话输入");
    await input.fill(text);
    await input.press("Enter");
    await page.getByRole("button", { name: "按这个目标开始" }).click({ timeout: 15_000 });
    return { page, finishes, errors };
  }

  it("a stop in the middle of a slow answer closes the run as cancelled, without a transport error", async () => {
    // One delta every 200 ms, far more than the test waits for.
    const deltas = Array.from({ length: 40 }, (_, index) => ({ bytes: sseEvents([textChunk(`第${index + 1}段。`)]), delayMs: 200 }));
    mainAnswer = () => ({ headers: streamHeaders, body: [...deltas, sseEvents(["[DONE]"])] });
    const { page, finishes, errors } = await openAndSubmit("帮我理解二次函数的顶点");

    // Stop while the main run's answer is being streamed. The page has no text
    // of it yet: a pass's text is given out only once the pass ends.
    await expect.poll(() => mainRelays().length, { timeout: 30_000 }).toBe(1);
    await page.waitForTimeout(500);
    await page.getByRole("button", { name: "停止生成" }).click();
    await expect.poll(() => finishes.length, { timeout: 15_000 }).toBe(1);
    expect(finishes[0]).toMatchObject({ status: "cancelled", errorCode: "cancelled" });
    expect((await controller(page)).answerText).not.toContain("第40段。");
    // The stopped body's answers have all ended by now.
    await page.waitForTimeout(500);
    expect(errors).toEqual([]);
    await page.close();
  });

  it("a stop while the experts advise ends their consultation with the run", async () => {
    // The advisors answer slowly, one delta every 200 ms.
    const deltas = Array.from({ length: 40 }, (_, index) => ({ bytes: sseEvents([textChunk(`建议${index + 1}。`)]), delayMs: 200 }));
    mainAnswer = () => ({ headers: streamHeaders, body: [...deltas, sseEvents(["[DONE]"])] });
    const consultRelays = () =>
      suite.fakes.service.requests.filter(
        (request) => request.path === relayPath && /"runId":"consult-/.test(request.body.toString("utf8")),
      );
    const consultedBefore = consultRelays().length;
    const { page } = await openAndSubmit("期末考试前帮我安排数学复习计划");
    const consultFinishes = ledgerFinishes(page, /^consult-/);
    const strip = page.locator('[aria-label="专家会诊状态"]');

    await expect.poll(() => consultRelays().length - consultedBefore, { timeout: 30_000 }).toBe(1);
    await expect.poll(() => strip.textContent()).toContain("正在独立分析");
    await page.getByRole("button", { name: "停止生成" }).click();
    await expect.poll(async () => (await controller(page)).runStatus, { timeout: 15_000 }).not.toBe("running");
    await expect.poll(() => consultFinishes.length, { timeout: 15_000 }).toBe(1);
    expect(consultFinishes[0]).toMatchObject({ status: "cancelled" });
    // The run is over: no expert is shown at work.
    expect(await page.getByText("专家会诊中").count()).toBe(0);
    expect(await page.getByText(/正在独立分析/).count()).toBe(0);
    expect(consultRelays().length - consultedBefore).toBe(1);
    await page.close();
  });

  it("a model answering 503 fails the run without a transport error", async () => {
    mainAnswer = () => ({ status: 503, headers: { "content-type": "application/json" }, body: ['{"error":"busy"}'] });
    for (let attempt = 0; attempt < 3; attempt += 1) {
      const { page, finishes, errors } = await openAndSubmit(`再讲一次二次函数的顶点（${attempt + 1}）`);
      await expect.poll(() => finishes.length, { timeout: 30_000 }).toBe(1);
      expect(finishes[0]).toMatchObject({ status: "failed", errorCode: "http_503" });
      await page.waitForTimeout(500);
      expect(errors).toEqual([]);
      await page.close();
    }
  });
});
