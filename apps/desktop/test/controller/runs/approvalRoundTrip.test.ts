// An approval from the tool call that asks for it to the attempt that uses
// the grant, through the start rule and the run's real tool executor.
import { describe, expect, it, vi } from "vitest";
import type { ModelRequest } from "@quorvellin/contracts";
import { approvePendingAction, declinePendingAction } from "../../../src/controller/runs/approvals";
import { applyStartRule } from "../../../src/controller/runs/execution";
import { immediate, json } from "../../support/resultFixtures";
import { answer, completed, mainRunId, runFixture, submitAndRun, toolRequest } from "../../support/runHarness";
import type { RunFixture } from "../../support/runHarness";
import type { RecoverableModelRun } from "../../../src/infrastructure/nativeCommandTypes";
import { emptyPreparedRun } from "../../../src/store/controllerState";
import { patchSlice } from "../../../src/store/store";
import { observation } from "../../support/records";

vi.mock("../../../src/controller/results/artifacts", () => ({ saveRunResult: async () => true }));

const goodAnswer = (request: ModelRequest) => [
  { type: "text_delta" as const, text: json(immediate({ sourceIds: [`note-${request.runId}`] })) },
  completed,
];
const deleteCall = [toolRequest("memory.delete", { observationId: "memory-1" }), completed];

function waitingFixture(): RunFixture {
  const fixture = runFixture({
    scripts: {
      "run-": [deleteCall, deleteCall, goodAnswer],
      "review-": answer(json({ decision: "confirmed", findings: ["结论正确"] })),
    },
  });
  fixture.context.dispatch({ type: "memoryObservationUpserted", observation: observation("喜欢用图形理解函数", { id: "memory-1" }) });
  return fixture;
}

const requestOf = (call: { args: unknown }) => (call.args as { request: Record<string, unknown> }).request;
const auditTypes = (fixture: RunFixture) => fixture.commands("record_agent_audit_event").map((call) => requestOf(call).eventType);

describe("an approval through the real run", () => {
  it("closes the waiting row, reopens it as attempt 2 and consumes the grant on the repeated call", async () => {
    const fixture = waitingFixture();
    const { context } = fixture;
    await submitAndRun(fixture, "把这条记录删掉");
    const runId = mainRunId(fixture);
    expect(context.store.getState().runStatus).toBe("waiting");

    expect(await approvePendingAction(context)).toBe(true);
    await applyStartRule(context);

    const ledger = fixture.commands("start_model_run", "finish_model_run").map((call) => requestOf(call));
    expect(ledger.filter((row) => row.runId === runId).map((row) => [row.attempt ?? row.status, row.errorCode])).toEqual([
      [1, undefined],
      ["failed", "approval_granted_resume"],
      [2, undefined],
      ["completed", undefined],
    ]);
    expect(auditTypes(fixture)).toEqual(expect.arrayContaining(["approval_requested", "approval_approved", "approval_consumed"]));
    const state = context.store.getState();
    expect(state.approval.approvalGrants).toEqual([]);
    expect(state.product.memoryObservations.map((observation) => observation.id)).not.toContain("memory-1");
    expect(state.runStatus).toBe("completed");
  });

  it("after a restart, continues the interrupted run from its payload without closing it first", async () => {
    const fixture = waitingFixture();
    const { context } = fixture;
    await submitAndRun(fixture, "把这条记录删掉");
    const runId = mainRunId(fixture);
    const started = requestOf(fixture.commands("start_model_run").find((call) => requestOf(call).runId === runId)!);
    // What a new process knows: the stored request and the interrupted row, nothing of the execution.
    patchSlice(context.store, "approval", { approvalPlan: null, approvalTaskId: null, approvalAttempt: 1 });
    patchSlice(context.store, "request", { preparedRun: emptyPreparedRun });
    patchSlice(context.store, "recovery", {
      recoverableRuns: [{ ...(started as unknown as RecoverableModelRun), attempt: 1, updatedAt: String(started.startedAt) }],
    });
    fixture.calls.length = 0;

    expect(await approvePendingAction(context)).toBe(true);
    await applyStartRule(context);

    const ledger = fixture.commands("start_model_run", "finish_model_run").map(requestOf).filter((row) => row.runId === runId);
    expect(ledger.map((row) => [row.attempt ?? row.status, row.errorCode])).toEqual([
      [2, undefined],
      ["completed", undefined],
    ]);
    expect(auditTypes(fixture)).toEqual(expect.arrayContaining(["approval_approved", "approval_consumed"]));
    expect(context.store.getState().recovery.recoverableRuns).toEqual([]);
  });

  it("declined, closes the row as declined and runs nothing more", async () => {
    const fixture = waitingFixture();
    const { context } = fixture;
    await submitAndRun(fixture, "把这条记录删掉");
    const runId = mainRunId(fixture);
    const modelCalls = fixture.registry.requests.length;

    expect(await declinePendingAction(context)).toBe(true);
    await applyStartRule(context);

    expect(fixture.commands("finish_model_run").map(requestOf).filter((row) => row.runId === runId)).toEqual([
      expect.objectContaining({ status: "cancelled", errorCode: "approval_declined" }),
    ]);
    expect(fixture.registry.requests).toHaveLength(modelCalls);
    expect(context.store.getState().product.memoryObservations.map((observation) => observation.id)).toContain("memory-1");
    expect(context.store.getState().product.tasks[0]?.status).toBe("cancelled");
  });
});
