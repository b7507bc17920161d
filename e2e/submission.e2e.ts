// A whole request in the page against the headless host and the fake AI
// service: the consent asked at start, a request about another child that
// opens the child's own space and folders, the request carried over and
// planned once after consent, the task with its goal card and the message
// citing the typed text; a double-click or a double Enter on send (also one
// after the goal card showed) that makes one request, whose goal still waits
// for the family; another text sent before the first was planned, which
// is kept and sent after it; and what the family types while a request is
// planned or its goal waits, which stays in the composer when the run starts
// and is sent with Enter.
import { existsSync, statSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { relayPath } from "../tools/fakes/aiService";
import { sseEvents, streamHeaders, textChunk } from "../tools/fakes/sse";
import { immediate } from "../apps/desktop/test/support/resultFixtures";
import { consentGiven } from "./support/consent";
import { programPath } from "./support/headlessHost";
import { immediatePlanner, isRequestRun, mainRunOf, stream } from "./support/modelFakes";
import type { ModelFakes } from "./support/modelFakes";
import { useBrowserHostAndFakes } from "./support/suite";
import type { BrowserHostAndFakes } from "./support/suite";

const planner = {
  skillId: "immediate-learning",
  contextKind: "student-education",
  taskSummary: "制定函数单元复习计划",
  subject: "数学",
  knowledgePoint: "函数",
  complexity: "multi_step",
  deliverables: ["一份两周复习计划"],
  completionCriteria: ["每天的任务清楚可做"],
};

interface Message {
  role: string;
  content: string;
  sourceIds: string[];
  studentId: string;
  taskId?: string;
}

interface ControllerView {
  runStatus: string;
  composerText: string;
  queuedSupplements: unknown[];
  supplementInFlight: boolean;
  consentDialogOpen: boolean;
  cloudConsentAccepted: boolean;
  goalConfirmationTaskId: string | null;
  preparedRun: { plan: { runId: string } | null; taskId: string | null };
  currentStudent: { id: string; displayName: string };
  currentTask: { id: string; title: string; status: string; goal?: { requiresConfirmation: boolean } } | null;
  conversationMessages: Message[];
}

const relayRunIds = (fakes: ModelFakes) =>
  fakes.service.requests
    .filter((request) => request.path === relayPath)
    .map((request) => (JSON.parse(request.body.toString("utf8")) as { runId: string }).runId);

function controller(page: Page): Promise<ControllerView> {
  return page.evaluate(
    () => (window as unknown as { __quorvellinTest: { controller(): ControllerView } }).__quorvellinTest.controller(),
  );
}

async function send(page: Page, text: string): Promise<void> {
  const input = page.getByLabel("对话输入");
  await input.fill(text);
  await input.press("Enter");
}

/** Waits until no run runs and no follow-up waits or is on its way. */
async function nothingRunsOrWaits(page: Page): Promise<void> {
  await expect
    .poll(async () => {
      const state = await controller(page);
      return state.runStatus !== "running" && state.queuedSupplements.length === 0 && !state.supplementInFlight;
    }, { timeout: 30_000 })
    .toBe(true);
}

/** A page with consent given, in a task of its own: a previous case's would be continued without a goal card. */
async function openNewTask(suite: BrowserHostAndFakes): Promise<Page> {
  const page = await suite.browser.newPage({ viewport: { width: 1440, height: 900 } });
  await consentGiven(page);
  await page.goto(`${suite.host.url}&testHooks=1`);
  await page.waitForFunction(() => "__quorvellinTest" in window);
  await page.getByRole("button", { name: "新建任务" }).click();
  return page;
}

describe.skipIf(!existsSync(programPath))("submitting a request in the shell", () => {
  const suite = useBrowserHostAndFakes("submission");
  let root: string;

  beforeAll(async () => {
    // The relay answers by run id: the planner gets its plan, nothing else is expected here.
    suite.fakes.service.standing(relayPath, (request) => {
      const { runId } = JSON.parse(request.body.toString("utf8")) as { runId: string };
      const body = runId.startsWith("run-planner-") ? [textChunk(JSON.stringify(planner)), "[DONE]"] : ["[DONE]"];
      return { headers: streamHeaders, body: [sseEvents(body)] };
    });
    root = join(suite.profile.home, "学习空间");
    const configured = await suite.host.command("configure_workspace_location", {
      request: { rootPath: root, students: [{ id: "student-local", displayName: "孩子1" }] },
    });
    expect(configured.error).toBeUndefined();
  });

  it("asks consent, opens the other child's space and plans the carried-over request once", async () => {
    const { browser, host, fakes } = suite;
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    await page.goto(`${host.url}&testHooks=1`);
    await page.waitForFunction(() => "__quorvellinTest" in window);

    // The consent dialog opens by itself; not now.
    const consent = page.getByRole("dialog", { name: "启用云端 AI 处理" });
    await consent.waitFor();
    await consent.getByRole("button", { name: "暂不启用" }).click();
    await consent.waitFor({ state: "detached" });

    const asked = "另一个孩子也想做一份函数单元的复习计划";
    await send(page, asked);
    await expect.poll(async () => (await controller(page)).conversationMessages.map((m) => m.content)).toEqual([
      asked,
      "这是另一个孩子吗？",
    ]);

    await send(page, "是的");
    await expect.poll(async () => (await controller(page)).currentStudent.displayName, { timeout: 15_000 }).toBe("第2个孩子");
    expect(statSync(join(root, "第2个孩子")).isDirectory()).toBe(true);

    // The carried-over request needs the consent: the dialog opens again and nothing reached a model.
    await consent.waitFor();
    expect(relayRunIds(fakes)).toEqual([]);
    await consent.getByRole("button", { name: "同意并继续" }).click();

    await page.getByRole("button", { name: "按这个目标开始" }).waitFor({ timeout: 15_000 });
    const state = await controller(page);
    expect(relayRunIds(fakes).filter((id) => id.startsWith("run-planner-"))).toHaveLength(1);
    expect(state.cloudConsentAccepted).toBe(true);
    expect(state.currentTask?.title).toBe("制定函数单元复习计划");
    expect(state.goalConfirmationTaskId).toBe(state.currentTask?.id);
    expect(await page.getByRole("button", { name: "调整目标" }).count()).toBe(1);

    const runId = state.preparedRun.plan?.runId ?? "";
    expect(runId).toMatch(/^run-/);
    const request = state.conversationMessages.at(-1);
    expect(request).toMatchObject({ role: "user", content: asked, studentId: state.currentStudent.id, taskId: state.currentTask?.id });
    expect(request?.sourceIds).toContain(`note-${runId}`);
    // The question and answer stay with the first child.
    expect(state.conversationMessages.map((m) => m.content)).toEqual([asked]);
    await page.close();
  });
});

describe.skipIf(!existsSync(programPath))("sending twice in one burst", () => {
  const suite = useBrowserHostAndFakes("double-send");
  const plannerCalls = () => relayRunIds(suite.fakes).filter((id) => id.startsWith("run-planner-"));
  const mainRuns = () => relayRunIds(suite.fakes).filter(isRequestRun);

  const openFreshTask = () => openNewTask(suite);

  beforeAll(() => {
    suite.fakes.service.standing(relayPath, (request) => {
      const body = request.body.toString("utf8");
      const { runId } = JSON.parse(body) as { runId: string };
      if (runId.startsWith("run-planner-")) return stream(textChunk(JSON.stringify(planner)));
      if (runId.startsWith("review-")) return stream(textChunk(JSON.stringify({ decision: "confirmed", findings: ["计划可行"] })));
      return stream(textChunk(JSON.stringify(immediate({ sourceIds: [`note-${mainRunOf(body) || runId}`] }))));
    });
  });

  it.each([
    ["a double-click on send", (page: Page) => page.getByRole("button", { name: "发送" }).dblclick()],
    [
      "Enter pressed twice",
      async (page: Page) => {
        await page.getByLabel("对话输入").press("Enter");
        await page.getByLabel("对话输入").press("Enter");
      },
    ],
    [
      "Enter, the goal card shown, Enter",
      async (page: Page) => {
        await page.getByLabel("对话输入").press("Enter");
        await page.getByRole("button", { name: "按这个目标开始" }).waitFor({ timeout: 15_000 });
        await page.getByLabel("对话输入").press("Enter");
      },
    ],
  ])("%s makes one request whose goal waits for the family", async (_name, sendTwice) => {
    const page = await openFreshTask();
    const plannedBefore = plannerCalls().length;
    const runsBefore = mainRuns().length;
    const messagesBefore = (await controller(page)).conversationMessages.length;
    const text = "帮我做一份函数单元的复习计划";
    await page.getByLabel("对话输入").fill(text);
    await sendTwice(page);

    const start = page.getByRole("button", { name: "按这个目标开始" });
    await start.waitFor({ timeout: 15_000 });
    // Give a second request the time it would need to be planned and started.
    await page.waitForTimeout(1_500);
    const waiting = await controller(page);
    expect(plannerCalls().length - plannedBefore).toBe(1);
    expect(mainRuns().length).toBe(runsBefore);
    expect(waiting.conversationMessages.slice(messagesBefore).map((m) => [m.role, m.content])).toEqual([["user", text]]);
    expect(waiting.goalConfirmationTaskId).toBe(waiting.currentTask?.id);
    expect(waiting.currentTask?.status).toBe("draft");
    expect(waiting.runStatus).not.toBe("running");
    expect(await start.isVisible()).toBe(true);

    await start.click();
    await expect.poll(() => mainRuns().length - runsBefore, { timeout: 15_000 }).toBe(1);
    await nothingRunsOrWaits(page);
    // Nothing of the second send was left over to be planned after the run.
    const after = await controller(page);
    expect(plannerCalls().length - plannedBefore).toBe(1);
    expect(after.conversationMessages.slice(messagesBefore).filter((m) => m.role === "user").map((m) => m.content)).toEqual([text]);
    await page.close();
  });

  it("a different text sent before the first is planned is kept and sent after it", async () => {
    const page = await openFreshTask();
    const plannedBefore = plannerCalls().length;
    const messagesBefore = (await controller(page)).conversationMessages.length;
    const first = "帮我做一份函数单元的复习计划";
    const second = "计划里再加上每周一次小测";
    // The second is typed and sent while the first is still on its way to the planner.
    await page.evaluate(([a, b]) => {
      const hook = (window as unknown as { __quorvellinTest: { call(name: string, ...args: unknown[]): Promise<unknown> } })
        .__quorvellinTest;
      void hook.call("setComposerText", a);
      void hook.call("submitComposer");
      void hook.call("setComposerText", b);
      void hook.call("submitComposer");
    }, [first, second]);

    const start = page.getByRole("button", { name: "按这个目标开始" });
    await start.waitFor({ timeout: 15_000 });
    expect(plannerCalls().length - plannedBefore).toBe(1);
    await start.click();
    // The first runs, then the second is planned as its follow-up; neither is lost.
    await expect
      .poll(async () => {
        const state = await controller(page);
        return state.conversationMessages.slice(messagesBefore).filter((m) => m.role === "user").map((m) => m.content);
      }, { timeout: 30_000 })
      .toEqual([first, second]);
    await expect.poll(() => plannerCalls().length - plannedBefore, { timeout: 15_000 }).toBe(2);
    await page.close();
  });
});

describe.skipIf(!existsSync(programPath))("what the family types while a request is on its way", () => {
  const suite = useBrowserHostAndFakes("kept-draft");
  const relayBodies = () =>
    suite.fakes.service.requests.filter((request) => request.path === relayPath).map((request) => request.body.toString("utf8"));
  const plannerCalls = () => relayRunIds(suite.fakes).filter((id) => id.startsWith("run-planner-"));
  const mainRuns = () => relayRunIds(suite.fakes).filter(isRequestRun);

  /** A model answer held until the test lets it go, as a real model takes its time. */
  function gate() {
    let release!: () => void;
    const opened = new Promise<void>((resolve) => {
      release = resolve;
    });
    return { opened, release };
  }
  let plannerGate = gate();
  let mainGate = gate();
  let plannerAnswer: object = immediatePlanner;

  beforeAll(() => {
    suite.fakes.service.standing(relayPath, async (request) => {
      const body = request.body.toString("utf8");
      const { runId } = JSON.parse(body) as { runId: string };
      if (runId.startsWith("run-planner-")) {
        await plannerGate.opened;
        return stream(textChunk(JSON.stringify(plannerAnswer)));
      }
      if (runId.startsWith("review-")) return stream(textChunk(JSON.stringify({ decision: "confirmed", findings: ["讲解正确"] })));
      if (isRequestRun(runId)) await mainGate.opened;
      return stream(textChunk(JSON.stringify(immediate({ sourceIds: [`note-${mainRunOf(body) || runId}`] }))));
    });
  });

  function openFreshTask(answer: object): Promise<Page> {
    plannerGate = gate();
    mainGate = gate();
    plannerAnswer = answer;
    return openNewTask(suite);
  }

  const userTexts = async (page: Page, before: number) =>
    (await controller(page)).conversationMessages.slice(before).filter((m) => m.role === "user").map((m) => m.content);

  async function settled(page: Page): Promise<void> {
    mainGate.release();
    plannerGate.release();
    await nothingRunsOrWaits(page);
  }

  it("a text typed during planning stays when the run starts, and Enter then sends it", async () => {
    const page = await openFreshTask(immediatePlanner);
    const input = page.getByLabel("对话输入");
    const first = "帮我理解二次函数的顶点";
    const second = "再讲讲对称轴和顶点的关系";
    const runsBefore = mainRuns().length;
    const plannedBefore = plannerCalls().length;
    const messagesBefore = (await controller(page)).conversationMessages.length;
    await send(page, first);
    await expect.poll(() => plannerCalls().length - plannedBefore, { timeout: 15_000 }).toBe(1);
    // The composer still holds the request while it is planned; the family types over it.
    await input.fill(second);
    plannerGate.release();
    await expect.poll(() => mainRuns().length - runsBefore, { timeout: 15_000 }).toBe(1);
    await expect.poll(async () => (await controller(page)).runStatus).toBe("running");
    expect((await controller(page)).composerText).toBe(second);
    await expect(input.inputValue()).resolves.toBe(second);

    // Sent while the run runs: it reaches the run or follows it, and is never lost.
    await input.press("Enter");
    await expect.poll(() => userTexts(page, messagesBefore)).toEqual([first, second]);
    await settled(page);
    expect(relayBodies().some((body) => body.includes(second))).toBe(true);
    await page.close();
  });

  it("a text that replaces the request while its goal waits stays when the family starts the goal", async () => {
    const page = await openFreshTask(planner);
    plannerGate.release();
    const input = page.getByLabel("对话输入");
    const first = "帮我做一份函数单元的复习计划";
    const second = "另外想问问三角函数怎么复习";
    const runsBefore = mainRuns().length;
    const messagesBefore = (await controller(page)).conversationMessages.length;
    await send(page, first);
    const start = page.getByRole("button", { name: "按这个目标开始" });
    await start.waitFor({ timeout: 15_000 });
    expect((await controller(page)).composerText).toBe(first);
    await input.fill(second);
    await start.click();
    await expect.poll(() => mainRuns().length - runsBefore, { timeout: 15_000 }).toBe(1);
    await expect.poll(async () => (await controller(page)).runStatus).toBe("running");
    expect((await controller(page)).composerText).toBe(second);
    await expect(input.inputValue()).resolves.toBe(second);
    await settled(page);
    // Kept, not sent: the family sends it when ready.
    expect((await controller(page)).composerText).toBe(second);
    expect(await userTexts(page, messagesBefore)).toEqual([first]);
    await page.close();
  });
});
