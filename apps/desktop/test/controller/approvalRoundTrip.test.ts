// An approval from the tool call that asks for it to the attempt that uses
// the grant, through the start rule and the run's real tool executor.
import { describe, expect, it, vi } from "vitest";
import type { ModelRequest } from "@quorvellin/contracts";
import { approvePendingAction, declinePendingAction } from "../../src/controller/approvals";
import { applyStartRule } from "../../src/controller/execution";
import { immediate, json } from "../results/fixtures";
import { answer, completed, mainRunId, runFixture, submitAndRun, toolRequest } from "../support/runHarness";
import type { RunFixture } from "../support/runHarness";

vi.mock("../../src/controller/artifacts", () => ({ saveRunResult: async () => true }));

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
  const { workspace } = fixture.context.store.getState().product;
  fixture.context.dispatch({
    type: "memoryObservationUpserted",
    observation: {
      id: "memory-1",
      workspaceId: workspace.id,
      studentId: workspace.currentStudentId,
      statement: "喜欢用图形理解函数",
      sourceIds: ["e1"],
      status: "active",
      verificationStatus: "pending",
      observedAt: "2026-12-01T08:00:00.000Z",
      expiresAt: "2026-12-31T08:00:00.000Z",
      createdAt: "2026-12-01T08:00:00.000Z",
      updatedAt: "2026-12-01T08:00:00.000Z",
    },
  });
  return fixture;
}

const requestOf = (call: { args: unknown }) => (call.args as { request: Record<string, unknown> }).request;
const auditTypes = (fixture: RunFixture) => fixture.commands("record_agent_audit_event").map((call) => requestOf(call).eventType);

describe("an approval in the same process", () => {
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
