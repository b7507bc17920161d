import { describe, expect, it } from "vitest";
import { approvePendingAction, declinePendingAction } from "../../../src/controller/runs/approvals";
import { parseResumePayload } from "../../../src/rules/runs/modelRunRecovery";
import { patchSlice } from "../../../src/store/store";
import { controllerFixture } from "../controllerFixture";
import type { Fixture } from "../controllerFixture";
import {
  addSecondStudent,
  recoverableRunOf,
  secondStudent,
  seedRun,
  waitingAfterRestart,
  waitingInProcess,
  workspaceId,
} from "./recoveryFixture";

const storedKey = "quorvellin:pending-agent-approval-v1";

function callsNamed(fixture: Fixture, name: string) {
  return fixture.calls.filter((call) => call.name === name).map((call) => (call.args as { request: Record<string, unknown> }).request);
}

function shellFixture(commands: Record<string, (args: unknown) => unknown> = {}) {
  const fixture = controllerFixture({ commands });
  addSecondStudent(fixture.context);
  return fixture;
}

describe("approving a pending action", () => {
  it("in the same process closes the waiting row, grants once and prepares the next attempt", async () => {
    const fixture = shellFixture();
    const { context } = fixture;
    const run = seedRun(context);
    const request = waitingInProcess(context, run, 2);
    context.storage?.setItem(storedKey, JSON.stringify(request));

    expect(await approvePendingAction(context)).toBe(true);

    const [audit] = callsNamed(fixture, "record_agent_audit_event");
    expect(audit).toMatchObject({ workspaceId, studentId: "student-local", runId: "run-1", eventType: "approval_approved", outcome: "approved", relatedId: "approval-1", detailIds: ["memory.update"] });
    const [finish] = callsNamed(fixture, "finish_model_run");
    expect(finish).toEqual({
      runId: "run-1",
      status: "failed",
      errorCode: "approval_granted_resume",
      resumePayloadJson: expect.any(String),
      finishedAt: expect.stringMatching(/^2026-12-14T.*Z$/),
    });
    expect(parseResumePayload(finish!.resumePayloadJson as string)).toMatchObject({ taskId: run.taskId, plan: { runId: "run-1" } });
    expect(fixture.calls.map((call) => call.name)).toEqual(["record_agent_audit_event", "finish_model_run"]);

    const state = context.store.getState();
    expect(state.request.preparedRun).toMatchObject({ plan: run.plan, taskId: run.taskId, attempt: 3, disclosure: expect.any(Object) });
    expect(state.approval).toMatchObject({ approvalPlan: null, approvalTaskId: null, approvalError: "" });
    expect(state.approval.approvalGrants).toEqual([expect.objectContaining({ requestId: "approval-1", signature: request.signature, runId: "run-1" })]);
    expect(state.preferences.pendingApproval).toBeNull();
    expect(context.storage?.getItem(storedKey)).toBeNull();
    expect(state.runStatus).toBe("idle");
    // Answered once: a second decision finds nothing pending.
    expect(await approvePendingAction(context)).toBe(false);
    expect(await declinePendingAction(context)).toBe(false);
  });

  it("after a restart plans from the resume payload, sends no finish and leaves the recovery list", async () => {
    const fixture = shellFixture();
    const { context } = fixture;
    const run = seedRun(context);
    waitingAfterRestart(context, run, 3);

    expect(await approvePendingAction(context)).toBe(true);

    expect(fixture.calls.map((call) => call.name)).toEqual(["record_agent_audit_event"]);
    const state = context.store.getState();
    expect(state.request.preparedRun).toMatchObject({ plan: { runId: "run-1", userContent: run.plan.userContent }, taskId: run.taskId, attempt: 4 });
    expect(state.request.preparedRun.disclosure).not.toBeNull();
    expect(state.recovery.recoverableRuns).toEqual([]);
  });

  it.each([
    {
      name: "another student's approval",
      arrange: (fixture: Fixture) => waitingInProcess(fixture.context, seedRun(fixture.context, secondStudent)),
      error: "这项确认属于另一位学生，请先切回对应的学习空间。",
    },
    {
      name: "an expired approval",
      arrange: (fixture: Fixture) => {
        waitingInProcess(fixture.context, seedRun(fixture.context));
        const later = fixture.context.now() + 600_000;
        fixture.context.now = () => later;
      },
      error: "Approval request expired",
    },
    {
      name: "a restart without the interrupted run",
      arrange: (fixture: Fixture) => {
        waitingAfterRestart(fixture.context, seedRun(fixture.context));
        patchSlice(fixture.context.store, "recovery", { recoverableRuns: [] });
      },
      error: "原任务恢复信息尚未准备好，请稍后再试或重新发起任务。",
    },
    {
      name: "a payload of another run",
      arrange: (fixture: Fixture) => {
        const run = seedRun(fixture.context);
        waitingAfterRestart(fixture.context, run);
        const other = seedRun(fixture.context, undefined, 2);
        patchSlice(fixture.context.store, "recovery", { recoverableRuns: [recoverableRunOf(run, 1, recoverableRunOf(other).resumePayloadJson)] });
      },
      error: "原任务恢复信息尚未准备好，请稍后再试或重新发起任务。",
    },
    {
      name: "an unreadable payload, with its own text",
      arrange: (fixture: Fixture) => {
        const run = seedRun(fixture.context);
        waitingAfterRestart(fixture.context, run);
        patchSlice(fixture.context.store, "recovery", { recoverableRuns: [recoverableRunOf(run, 1, '{"version":"7"}')] });
      },
      error: "恢复记录版本无效",
    },
    {
      name: "a back-end refusal to close the row, with the fixed text",
      commands: { finish_model_run: () => Promise.reject("ledger row not running") },
      arrange: (fixture: Fixture) => waitingInProcess(fixture.context, seedRun(fixture.context)),
      error: "暂时无法继续这项操作",
    },
  ])("refuses $name and keeps it pending", async ({ arrange, error, commands }) => {
    const fixture = shellFixture(commands);
    const { context } = fixture;
    arrange(fixture);
    const before = context.store.getState();

    expect(await approvePendingAction(context)).toBe(false);

    const state = context.store.getState();
    expect(state.approval.approvalError).toBe(error);
    expect(state.preferences.pendingApproval).toBe(before.preferences.pendingApproval);
    expect(state.request.preparedRun).toBe(before.request.preparedRun);
    expect(state.approval.approvalGrants).toEqual([]);
    expect(state.recovery).toBe(before.recovery);
  });
});

describe("two answers to one request", () => {
  // The card and the chat can answer at once; the ledger round trip lets the second in.
  it.each([
    { first: approvePendingAction, second: declinePendingAction, name: "a decline while the approval closes the row" },
    { first: declinePendingAction, second: approvePendingAction, name: "an approval while the decline closes the row" },
  ])("ignores $name", async ({ first, second }) => {
    let release: () => void = () => undefined;
    const held = new Promise<null>((resolve) => (release = () => resolve(null)));
    let finishes = 0;
    const fixture = shellFixture({ finish_model_run: () => (finishes++ === 0 ? held : Promise.resolve(null)) });
    const { context } = fixture;
    waitingInProcess(context, seedRun(context));

    const answered = first(context);
    expect(await second(context)).toBe(false);
    release();
    expect(await answered).toBe(true);

    const outcomes = callsNamed(fixture, "record_agent_audit_event").map((event) => event.outcome);
    expect(outcomes).toHaveLength(1);
    expect(callsNamed(fixture, "finish_model_run")).toHaveLength(1);
    const state = context.store.getState();
    const approved = outcomes[0] === "approved";
    expect(state.request.preparedRun.plan !== null).toBe(approved);
    expect(state.approval.approvalGrants).toHaveLength(approved ? 1 : 0);
    expect(state.runStatus).toBe(approved ? "idle" : "cancelled");
  });
});

describe("declining a pending action", () => {
  it("in the same process closes the run as declined and cancels its task", async () => {
    const fixture = shellFixture();
    const { context } = fixture;
    const run = seedRun(context);
    waitingInProcess(context, run);
    patchSlice(context.store, "approval", {
      approvalGrants: [{ requestId: "approval-1", signature: "s", token: "t", workspaceId, studentId: "student-local", runId: "run-1", expiresAt: "2099-01-01T00:00:00.000Z" }],
    });

    expect(await declinePendingAction(context)).toBe(true);

    expect(callsNamed(fixture, "record_agent_audit_event")).toEqual([
      expect.objectContaining({ studentId: "student-local", eventType: "approval_declined", outcome: "declined", relatedId: "approval-1", detailIds: ["memory.update"] }),
    ]);
    expect(callsNamed(fixture, "finish_model_run")).toEqual([
      { runId: "run-1", status: "cancelled", errorCode: "approval_declined", finishedAt: expect.any(String) },
    ]);
    const state = context.store.getState();
    expect(state.product.tasks.find((task) => task.id === run.taskId)?.status).toBe("cancelled");
    expect(state.runStatus).toBe("cancelled");
    expect(state.request.runNotice).toBe("您已拒绝这项操作，澄栎没有执行，也没有扩大权限。");
    expect(state.preferences.pendingApproval).toBeNull();
    expect(state.approval).toMatchObject({ approvalGrants: [], approvalPlan: null, approvalTaskId: null });
  });

  it("after a restart dismisses another student's interrupted run, audited under that student", async () => {
    const fixture = shellFixture();
    const { context } = fixture;
    const run = seedRun(context, secondStudent);
    const request = waitingAfterRestart(context, run);
    // Expired meanwhile: declining is still possible.
    const later = Date.parse(request.expiresAt) + 1;
    context.now = () => later;

    expect(await declinePendingAction(context)).toBe(true);

    expect(callsNamed(fixture, "record_agent_audit_event")).toEqual([
      expect.objectContaining({ workspaceId, studentId: secondStudent, runId: "run-1", eventType: "approval_declined" }),
    ]);
    expect(callsNamed(fixture, "dismiss_recoverable_model_run")).toEqual([{ runId: "run-1", workspaceId, studentId: secondStudent }]);
    expect(callsNamed(fixture, "finish_model_run")).toEqual([]);
    const state = context.store.getState();
    expect(state.product.tasks.find((task) => task.id === run.taskId)?.status).toBe("cancelled");
    expect(state.recovery.recoverableRuns).toEqual([]);
    expect(state.product.workspace.currentStudentId).toBe("student-local");
  });

  it("keeps the approval pending when the back end refuses, with the fixed text", async () => {
    const fixture = shellFixture({ dismiss_recoverable_model_run: () => Promise.reject("row not interrupted") });
    const { context } = fixture;
    const request = waitingAfterRestart(context, seedRun(context));

    expect(await declinePendingAction(context)).toBe(false);

    const state = context.store.getState();
    expect(state.approval.approvalError).toBe("暂时无法关闭这项确认");
    expect(state.preferences.pendingApproval).toBe(request);
    expect(state.recovery.recoverableRuns).toHaveLength(1);
    expect(callsNamed(fixture, "record_agent_audit_event")).toHaveLength(1);
  });

  it("after a restart clears a request whose run was continued or dismissed from the recovery list meanwhile", async () => {
    const fixture = shellFixture({ dismiss_recoverable_model_run: () => Promise.reject("recoverable model run is missing or outside the active scope") });
    const { context } = fixture;
    waitingAfterRestart(context, seedRun(context));
    patchSlice(context.store, "recovery", { recoverableRuns: [] });

    expect(await declinePendingAction(context)).toBe(true);

    const state = context.store.getState();
    expect(state.preferences.pendingApproval).toBeNull();
    expect(state.approval.approvalError).toBe("");
    expect(callsNamed(fixture, "record_agent_audit_event")).toEqual([expect.objectContaining({ eventType: "approval_declined" })]);
  });

  it("in the preview sends nothing and still ends the run", async () => {
    const fixture = controllerFixture({ shell: false });
    const { context } = fixture;
    const run = seedRun(context);
    waitingInProcess(context, run);
    expect(await declinePendingAction(context)).toBe(true);
    expect(fixture.calls).toEqual([]);
    expect(context.store.getState().runStatus).toBe("cancelled");
  });
});
