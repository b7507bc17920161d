// A result saved in the page against the headless host: proposed as the
// task's first version, accepted, and its acceptance reverted, each write
// stored by the back end and read back into the page.
import { existsSync } from "node:fs";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { consentGiven } from "./support/consent";
import { programPath } from "./support/headlessHost";
import { useBrowserAndHost } from "./support/suite";

const scope = { workspaceId: "workspace-local", studentId: "student-local" };
const at = "2026-03-01T08:00:00.000Z";

const plan = {
  version: "1",
  runId: "run-e2e-result",
  skillId: "open-analysis",
  scope,
  systemInstructions: "分析",
  userContent: "孩子最近学习状态怎么样",
  outputContractName: "open-analysis-output-v1",
  allowedTools: [],
  proposedDestination: "90_生成产物/开放分析",
  sourceEvidence: [{ id: "evidence-1", displayName: "周记", kind: "note", immutable: true, contentRef: "evidence-1" }],
  safetyNotices: [],
};

const body = JSON.stringify({
  question: "最近学习状态怎么样？",
  sourceIds: ["evidence-1"],
  facts: [{ statement: "周记里写到晚睡", sourceIds: ["evidence-1"] }],
  observations: ["作业拖到很晚"],
  hypotheses: [{ statement: "睡眠不足", confidence: 0.5, test: "记录一周睡眠" }],
  recommendations: [{ action: "先记录一周作息", rationale: "先看事实", reversible: true }],
  unknowns: [],
});

interface View {
  productStateLoaded: boolean;
  persistenceStatus: string;
  artifactMutationStatus: string;
  artifactMutationError: string;
  resultSaveStatus: string;
  currentTask: { id: string; status: string } | null;
  shownArtifact: { id: string; status: string; version: number } | null;
}

interface Hook {
  controller(): View;
  call(name: string, ...args: unknown[]): Promise<unknown>;
  dispatch(action: object): void;
}

const hookOf = (page: Page) => page.evaluateHandle(() => (window as unknown as { __quorvellinTest: Hook }).__quorvellinTest);
const view = async (page: Page) => (await hookOf(page)).evaluate((hook) => hook.controller());
const call = async (page: Page, name: string, ...args: unknown[]) =>
  (await hookOf(page)).evaluate((hook, [handler, rest]) => hook.call(handler as string, ...(rest as unknown[])), [name, args] as const);

describe.skipIf(!existsSync(programPath))("a saved result", () => {
  const suite = useBrowserAndHost("artifacts");

  it("is proposed, accepted and reverted through the back end", async () => {
    const page = await suite.browser.newPage({ viewport: { width: 1440, height: 900 } });
    await consentGiven(page);
    await page.goto(`${suite.host.url}&testHooks=1`);
    await page.waitForFunction(() => "__quorvellinTest" in window);
    await expect.poll(async () => (await view(page)).productStateLoaded).toBe(true);

    const task = { ...scope, id: "task-result", title: "学习状态", status: "running", createdAt: at, updatedAt: at };
    await (await hookOf(page)).evaluate((hook, action) => hook.dispatch(action), { type: "taskCreated", task });
    // The back end proposes only for a task it has stored.
    await expect.poll(async () => (await view(page)).persistenceStatus).toBe("saved");

    expect(await call(page, "saveRunResult", { plan, taskId: "task-result", body })).toBe(true);
    expect(await view(page)).toMatchObject({
      resultSaveStatus: "saved",
      shownArtifact: { id: "artifact-run-e2e-result", status: "proposed", version: 1 },
    });

    await page.getByRole("button", { name: "打开资料与成果" }).click();
    const saving = page.locator(".impact-panel .save-preview");
    const savingLines = async () => (await saving.innerText()).split("\n").filter((line) => line !== "");
    await expect.poll(savingLines).toEqual([
      "成果与保存",
      "已形成1条建议",
      "下一步建议",
      "澄栎成果 / 开放分析",
      "原始资料不会被修改，保存后可以撤销。",
      "本地数据库已同步",
    ]);

    await call(page, "mutateArtifactAcceptance", "accept");
    expect(await view(page)).toMatchObject({
      artifactMutationStatus: "idle",
      shownArtifact: { status: "accepted", version: 1 },
      currentTask: { id: "task-result", status: "completed" },
    });
    await expect.poll(savingLines).toEqual([
      "成果与保存",
      "当前产物已保存",
      "澄栎成果 / 开放分析",
      "本次写入保留审计记录，可以撤销。",
      "本地数据库已同步",
    ]);

    await call(page, "mutateArtifactAcceptance", "revert");
    expect(await view(page)).toMatchObject({
      artifactMutationStatus: "idle",
      artifactMutationError: "",
      shownArtifact: { status: "proposed", version: 1 },
      // The back end restores the task as it was before the acceptance.
      currentTask: { status: "running" },
    });
    await page.close();
  });
});
