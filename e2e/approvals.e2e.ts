// Approvals in the page against the headless host and the fake AI service:
// a run whose model asks to delete a learning observation waits for the
// family; allowed once, the same run goes on as attempt 2 and uses its grant;
// declined, it ends; and a restart while it waits still lets it be allowed.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { relayPath } from "../tools/fakes/aiService";
import { sseEvents, streamHeaders, textChunk, toolCallChunk } from "../tools/fakes/sse";
import { immediate } from "../apps/desktop/test/support/resultFixtures";
import { observation } from "../apps/desktop/test/support/records";
import { consentGiven } from "./support/consent";
import { programPath, startHost } from "./support/headlessHost";
import { useBrowserHostAndFakes } from "./support/suite";

const planner = {
  skillId: "immediate-learning",
  contextKind: "student-education",
  taskSummary: "整理学习观察",
  subject: "数学",
  knowledgePoint: "二次函数",
  complexity: "quick",
};
const pendingKey = "quorvellin:pending-agent-approval-v1";

interface Hook {
  controller(): ControllerView;
  call(name: string, ...args: unknown[]): Promise<unknown>;
  dispatch(action: unknown): void;
  productState(): { memoryObservations: { id: string }[]; tasks: { id: string; status: string }[] };
}

interface ControllerView {
  productStateLoaded: boolean;
  runStatus: string;
  runNotice: string;
  pendingApproval: { id: string; runId: string; toolName: string } | null;
  approvalGrants: unknown[];
  approvalError: string;
  recoverableRuns: { runId: string }[];
}

const hookOf = (page: Page) => page.evaluateHandle(() => (window as unknown as { __quorvellinTest: Hook }).__quorvellinTest);
const view = async (page: Page): Promise<ControllerView> => (await hookOf(page)).evaluate((hook) => hook.controller());
const call = async (page: Page, name: string): Promise<unknown> => (await hookOf(page)).evaluate((hook, handler) => hook.call(handler), name);
const product = async (page: Page) => (await hookOf(page)).evaluate((hook) => hook.productState());

describe.skipIf(!existsSync(programPath))("approvals of a run's action in the shell", () => {
  const suite = useBrowserHostAndFakes("approvals");
  let browserContext: BrowserContext;

  beforeAll(async () => {
    // The main run asks to delete the observation named in its request until
    // it has a tool result, then answers; every other model run answers plainly.
    suite.fakes.service.standing(relayPath, (request) => {
      const body = JSON.parse(request.body.toString("utf8")) as {
        runId: string;
        messages: { content: { text?: string }[] }[];
        toolHistory?: unknown[];
      };
      const { runId } = body;
      let chunks: unknown[];
      if (runId.startsWith("run-planner-")) chunks = [textChunk(JSON.stringify(planner))];
      else if (runId.startsWith("review-")) chunks = [textChunk(JSON.stringify({ decision: "confirmed", findings: ["结论正确"] }))];
      else if (runId.startsWith("run-") && body.toolHistory === undefined) {
        const target = /memory-[a-z]+/.exec(JSON.stringify(body.messages))?.[0] ?? "memory-none";
        const args = JSON.stringify({ observationId: target });
        chunks = [toolCallChunk([{ index: 0, id: "call-delete", type: "function", function: { name: "memory.delete", arguments: args } }])];
      } else if (runId.startsWith("run-")) chunks = [textChunk(JSON.stringify(immediate({ sourceIds: [`note-${runId}`] })))];
      else chunks = [textChunk("建议：先复习配方。")];
      return { headers: streamHeaders, body: [sseEvents([...chunks, "[DONE]"])] };
    });
    browserContext = await suite.browser.newContext({ viewport: { width: 1280, height: 860 } });
  });

  const database = () => join(suite.profile.dataDirectory, "quorvellin.db");
  const sql = (statement: string) => execFileSync("sqlite3", [database(), statement]).toString().trim();
  const runRow = (runId: string) => sql(`SELECT status || '|' || attempt || '|' || coalesce(error_code, '') FROM model_runs WHERE id = '${runId.replace(/[^a-z0-9-]/g, "")}'`);
  const auditRows = (runId: string) =>
    sql(`SELECT tool_name FROM tool_audit_events WHERE run_id = '${runId.replace(/[^a-z0-9-]/g, "")}' AND tool_name LIKE 'agent.approval%' ORDER BY created_at, rowid`).split("\n");

  async function openPage(url: string, stored?: string): Promise<Page> {
    const page = await browserContext.newPage();
    await consentGiven(page);
    if (stored !== undefined) await page.addInitScript(([key, value]) => localStorage.setItem(key!, value!), [pendingKey, stored]);
    await page.goto(`${url}&testHooks=1`);
    await page.waitForFunction(() => "__quorvellinTest" in window);
    await expect.poll(async () => (await view(page)).productStateLoaded).toBe(true);
    return page;
  }

  /** A new request that asks to delete `observationId`, left waiting for the family's word. */
  async function waitingRun(page: Page, observationId: string): Promise<string> {
    await (await hookOf(page)).evaluate((hook, record) => hook.dispatch({ type: "memoryObservationUpserted", observation: record }), observation("喜欢用图形理解函数", { id: observationId }));
    await call(page, "startFreshTask");
    await (await hookOf(page)).evaluate((hook, text) => hook.call("submitPrompt", text), `请删除学习观察 ${observationId}`);
    await expect.poll(async () => (await view(page)).runStatus, { timeout: 20_000 }).toBe("waiting");
    const pending = (await view(page)).pendingApproval;
    expect(pending).toMatchObject({ toolName: "memory.delete" });
    return pending!.runId;
  }

  it("allowed once, the run goes on as attempt 2 and uses its grant", async () => {
    const page = await openPage(suite.host.url);
    const runId = await waitingRun(page, "memory-approved");
    expect(runRow(runId)).toBe("running|1|");

    expect(await call(page, "approvePendingAction")).toBe(true);
    await expect.poll(async () => (await product(page)).memoryObservations.map((o) => o.id), { timeout: 20_000 }).not.toContain("memory-approved");
    await expect.poll(async () => (await view(page)).runStatus, { timeout: 20_000 }).not.toBe("running");

    expect(runRow(runId)).toBe("completed|2|");
    expect(auditRows(runId)).toEqual(["agent.approval_requested", "agent.approval_approved", "agent.approval_consumed"]);
    const state = await view(page);
    expect(state.approvalGrants).toEqual([]);
    expect(state.pendingApproval).toBeNull();
    expect(state.runStatus).toBe("completed");
    await page.close();
  });

  it("declined, the run ends cancelled and nothing is deleted", async () => {
    const page = await openPage(suite.host.url);
    const runId = await waitingRun(page, "memory-declined");

    expect(await call(page, "declinePendingAction")).toBe(true);

    expect(runRow(runId)).toBe("cancelled|1|approval_declined");
    expect(auditRows(runId)).toEqual(["agent.approval_requested", "agent.approval_declined"]);
    const state = await view(page);
    expect(state.runStatus).toBe("cancelled");
    expect(state.runNotice).toBe("您已拒绝这项操作，澄栎没有执行，也没有扩大权限。");
    expect((await product(page)).memoryObservations.map((o) => o.id)).toContain("memory-declined");
    await page.close();
  });

  it("after a restart while waiting, allowing continues the interrupted run from its saved plan", async () => {
    const page = await openPage(suite.host.url);
    const runId = await waitingRun(page, "memory-restart");
    // Once the autosave has written the waiting state, the process ends under the page.
    await expect
      .poll(async () => {
        const saved = (await suite.host.command("load_product_state")).ok as { memoryObservations: { id: string }[] } | null;
        return saved?.memoryObservations.map((o) => o.id) ?? [];
      }, { timeout: 20_000 })
      .toContain("memory-restart");
    const stored = await page.evaluate((key) => localStorage.getItem(key), pendingKey);
    expect(stored).not.toBeNull();
    await page.close();
    await suite.host.stop();
    suite.host = await startHost(suite.profile, { env: suite.fakes.env });
    expect(runRow(runId)).toBe("interrupted|1|process_interrupted");

    // The new host listens elsewhere: the page's storage comes along as the window's would.
    const restarted = await openPage(suite.host.url, stored!);
    await expect.poll(async () => (await view(restarted)).recoverableRuns.map((run) => run.runId)).toContain(runId);
    expect((await view(restarted)).pendingApproval?.runId).toBe(runId);

    expect(await call(restarted, "approvePendingAction")).toBe(true);
    await expect.poll(async () => (await product(restarted)).memoryObservations.map((o) => o.id), { timeout: 20_000 }).not.toContain("memory-restart");
    await expect.poll(async () => (await view(restarted)).runStatus, { timeout: 20_000 }).not.toBe("running");

    expect(runRow(runId)).toBe("completed|2|");
    expect(auditRows(runId)).toEqual(["agent.approval_requested", "agent.approval_approved", "agent.approval_consumed"]);
    const state = await view(restarted);
    expect(state.recoverableRuns).toEqual([]);
    expect(state.approvalGrants).toEqual([]);
    await restarted.close();
  });
});
