import { describe, expect, it } from "vitest";
import type { VocabularyItemRecord } from "@quorvellin/contracts";
import { createVocabularyItem } from "@quorvellin/domain";
import { createExecution } from "../../../src/controller/runs/runLedger";
import {
  approvalConsumed,
  approvalRequired,
  knowledgePackGateway,
  memoryGateway,
  supportComponentGateway,
  vocabularyGateway,
} from "../../../src/controller/runs/runTools";
import { createSnapshotSaver } from "../../../src/controller/workspace/persistence";
import { patchSlice } from "../../../src/store/store";
import { plan } from "../../support/resultFixtures";
import { addObservation, runFixture } from "../../support/runHarness";
import type { RunFixture } from "../../support/runHarness";

const at = "2026-12-14T08:00:00.000Z";
const call = { runId: "run-1", toolCallId: "c1", toolName: "memory.update", arguments: {} };

function scoped(fixture: RunFixture) {
  const { workspace } = fixture.context.store.getState().product;
  return { workspaceId: workspace.id, studentId: workspace.currentStudentId };
}

const execution = (fixture: RunFixture) => createExecution(plan("immediate-learning", { scope: scoped(fixture) }), "t1", 1, new AbortController().signal);

describe("the memory gateway", () => {
  it.each([
    ["confirm", { status: "active", verificationStatus: "confirmed" }, "active"],
    ["dispute", { status: "active", verificationStatus: "disputed" }, "disputed"],
    ["exclude", { status: "excluded", verificationStatus: "pending" }, "excluded"],
    ["correct", { status: "active", verificationStatus: "pending", statement: "更喜欢列表格" }, "active"],
  ] as const)("%s changes the observation, persists the whole state first and marks memory changed", async (action, expected, answerState) => {
    const fixture = runFixture();
    addObservation(fixture, { verificationStatus: "pending" });
    const run = execution(fixture);
    const answer = await memoryGateway(fixture.context, run).update({
      ...call,
      ...scoped(fixture),
      observationId: "memory-1",
      action,
      ...(action === "correct" ? { replacementStatement: "更喜欢列表格" } : {}),
      occurredAt: "2026-12-14T09:00:00.000Z",
    });
    expect(answer).toEqual({ observationId: "memory-1", action, state: answerState });
    const stored = fixture.context.store.getState().product.memoryObservations[0];
    expect(stored).toMatchObject({ ...expected, updatedAt: "2026-12-14T09:00:00.000Z" });
    expect(run.memoryChanged).toBe(true);
    const persisted = fixture.commands("persist_product_state")[0]?.args as { snapshot: { memoryObservations: unknown[] } };
    expect(persisted.snapshot.memoryObservations[0]).toMatchObject(expected);
  });

  it("finds only the current student's observation, and deletes it", async () => {
    const fixture = runFixture();
    addObservation(fixture);
    const gateway = memoryGateway(fixture.context, execution(fixture));
    const request = { ...call, ...scoped(fixture), observationId: "memory-1", occurredAt: at };
    await expect(gateway.update({ ...request, studentId: "student-other", action: "confirm" })).rejects.toThrow("找不到这条当前学生的观察记录");
    await expect(gateway.delete(request)).resolves.toEqual({ observationId: "memory-1", action: "delete", state: "deleted" });
    expect(fixture.context.store.getState().product.memoryObservations).toEqual([]);
  });

  it("after a failed load changes only the state in memory: nothing is written over the stored state", async () => {
    const fixture = runFixture();
    addObservation(fixture, { verificationStatus: "pending" });
    // The page then holds its initial state, not the family's: the whole-state write would replace theirs.
    patchSlice(fixture.context.store, "persistence", { loaded: false, status: "failed", error: "database is locked" });
    const request = { ...call, ...scoped(fixture), observationId: "memory-1", action: "confirm" as const, occurredAt: at };
    await expect(memoryGateway(fixture.context, execution(fixture)).update(request)).resolves.toMatchObject({ state: "active" });
    expect(fixture.commands("persist_product_state")).toEqual([]);
    expect(fixture.context.store.getState().product.memoryObservations[0]).toMatchObject({ verificationStatus: "confirmed" });
  });

  it("a failed persist fails the tool", async () => {
    const fixture = runFixture({ commands: { persist_product_state: () => Promise.reject(new Error("磁盘已满")) } });
    addObservation(fixture);
    const request = { ...call, ...scoped(fixture), observationId: "memory-1", action: "confirm" as const, occurredAt: at };
    await expect(memoryGateway(fixture.context, execution(fixture)).update(request)).rejects.toThrow("磁盘已满");
  });
});

describe("the vocabulary gateway", () => {
  const item = (term: string): VocabularyItemRecord =>
    createVocabularyItem({ id: `vocabulary-${term}`, workspaceId: "workspace-local", studentId: "student-local", term, meaning: "苹果", createdAt: at });

  it("skips known words, counts a word a concurrent save stored as skipped, and saves the rest", async () => {
    const stored: VocabularyItemRecord[] = [item("apple")];
    const fixture = runFixture({
      commands: {
        list_vocabulary_items: () => stored,
        save_vocabulary_item: (args) => {
          const record = (args as { item: VocabularyItemRecord }).item;
          if (record.term === "pear") {
            stored.push(item("pear"));
            return Promise.reject(new Error("UNIQUE constraint failed"));
          }
          stored.push(record);
          return record;
        },
      },
    });
    const answer = await vocabularyGateway(fixture.context).add({
      ...call,
      ...scoped(fixture),
      toolName: "vocabulary.add",
      items: [
        { term: "Apple", meaning: "苹果" },
        { term: "pear", meaning: "梨" },
        { term: "grape", meaning: "葡萄", phonetic: "" },
      ],
      occurredAt: at,
    });
    expect(answer).toEqual({ addedTerms: ["grape"], skippedTerms: ["Apple", "pear"] });
    expect(stored.at(-1)).not.toHaveProperty("phonetic");
  });

  it("passes on a save failure that stored nothing, and needs the shell", async () => {
    const fixture = runFixture({ commands: { list_vocabulary_items: () => [], save_vocabulary_item: () => Promise.reject(new Error("写入失败")) } });
    const request = { ...call, ...scoped(fixture), toolName: "vocabulary.add", items: [{ term: "kiwi", meaning: "猕猴桃" }], occurredAt: at };
    await expect(vocabularyGateway(fixture.context).add(request)).rejects.toThrow("写入失败");
    await expect(vocabularyGateway(runFixture({ shell: false }).context).add(request)).rejects.toThrow(
      "Vocabulary memory requires the installed desktop application",
    );
  });
});

describe("the knowledge-pack and support-component gateways", () => {
  it.each([
    ["missing", "missing", 0],
    ["broken", "unavailable", 0],
    ["ready", "ready", 1],
  ])("a pack %s answers %s", async (packState, answerState, searches) => {
    const fixture = runFixture({
      commands: {
        official_knowledge_pack_status: () => ({ packId: "english-foundations-starter", state: packState }),
        search_official_knowledge_pack: () => [{ packId: "english-foundations-starter", sourceTitle: "词典", entry: "apple" }],
      },
    });
    const answer = await knowledgePackGateway(fixture.context).lookup({ ...scoped(fixture), query: "apple", limit: 8 });
    expect(answer.state).toBe(answerState);
    expect(answer.results).toHaveLength(searches);
    expect(fixture.commands("search_official_knowledge_pack")).toHaveLength(searches);
  });

  it("shows the component as installing, then ready or failed", async () => {
    const result = { componentId: "learning-methods-core", displayName: "学习方法", activeVersion: "1.2.0", previousVersion: null, action: "installed", state: "ready", payloadText: "x" };
    const ok = runFixture({ commands: { ensure_official_support_component: () => result } });
    await expect(supportComponentGateway(ok.context).ensure("learning-methods-core")).resolves.toEqual(result);
    expect(ok.context.store.getState().supportComponent).toMatchObject({ status: "ready", component: { availableVersion: "1.2.0", state: "ready" } });

    const broken = runFixture({ commands: { ensure_official_support_component: () => Promise.reject(new Error("签名校验失败")) } });
    await expect(supportComponentGateway(broken.context).ensure("learning-methods-core")).rejects.toThrow("签名校验失败");
    expect(broken.context.store.getState().supportComponent).toMatchObject({ status: "failed", error: "签名校验失败" });
  });
});

describe("the approval hooks", () => {
  it("record their events under the request's own student and keep the run to continue", async () => {
    const fixture = runFixture();
    const run = execution(fixture);
    const request = { id: "approval-1", runId: "run-1", toolName: "memory.delete", workspaceId: "workspace-local", studentId: "student-2" } as never;
    approvalRequired(fixture.context, run, request);
    const grant = { requestId: "approval-1", runId: "run-1", workspaceId: "workspace-local", studentId: "student-2" } as never;
    patchSlice(fixture.context.store, "approval", { approvalGrants: [grant, { ...(grant as object), requestId: "approval-0" } as never] });
    approvalConsumed(fixture.context, grant);

    const events = fixture.commands("record_agent_audit_event").map((entry) => (entry.args as { request: Record<string, unknown> }).request);
    expect(events.map((event) => [event.eventType, event.outcome, event.studentId, event.relatedId])).toEqual([
      ["approval_requested", "requested", "student-2", "approval-1"],
      ["approval_consumed", "consumed", "student-2", "approval-1"],
    ]);
    const { approval, preferences } = fixture.context.store.getState();
    expect(preferences.pendingApproval).toBe(request);
    expect(approval).toMatchObject({ approvalPlan: run.plan, approvalTaskId: "t1", approvalAttempt: 1 });
    expect(approval.approvalGrants.map((entry) => entry.requestId)).toEqual(["approval-0"]);
    expect(run.approvalRequest).toBe(request);
  });
});

describe("the save queue", () => {
  it("a waited-for write goes after the autosave in flight and the one waiting, and answers its own outcome", async () => {
    const order: string[] = [];
    const releases: (() => void)[] = [];
    const saver = createSnapshotSaver<string>(
      (snapshot) => new Promise((resolve, reject) => releases.push(() => (order.push(snapshot), snapshot === "bad" ? reject(new Error("x")) : resolve(null)))),
      () => undefined,
    );
    saver.save("a");
    saver.save("b");
    const written = saver.write("c");
    const idle = saver.idle();
    while (order.length < 3) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      releases.shift()?.();
    }
    await written;
    await idle;
    expect(order).toEqual(["a", "b", "c"]);
    const failing = saver.write("bad");
    await new Promise((resolve) => setTimeout(resolve, 0));
    releases.shift()?.();
    await expect(failing).rejects.toThrow("x");
  });
});
