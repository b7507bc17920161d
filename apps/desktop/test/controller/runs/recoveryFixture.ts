// A task of a student with the plan of its run, a second child, an approval
// request of that run and the recoverable ledger row a restart leaves behind.
import type { SkillPlan } from "@quorvellin/contracts";
import { createApprovalRequest } from "../../../src/rules/runs/agentApprovals";
import type { AgentApprovalRequest } from "../../../src/rules/runs/agentApprovals";
import type { ControllerContext } from "../../../src/controller/context";
import type { RecoverableModelRun } from "../../../src/infrastructure/nativeCommandTypes";
import { buildResumePayload } from "../../../src/rules/runs/modelRunRecovery";
import { patchSlice } from "../../../src/store/store";
import { skillPlan } from "../../../../../packages/contracts/test/fixtures";

export const workspaceId = "workspace-local";
export const firstStudent = "student-local";
export const secondStudent = "student-second";

export function addSecondStudent(context: ControllerContext): void {
  context.dispatch({
    type: "studentAdded",
    student: { id: secondStudent, displayName: "弟弟", grade: "高一" },
    conversation: {
      id: "conversation-second",
      workspaceId,
      studentId: secondStudent,
      kind: "primary",
      title: "弟弟的持续对话",
      createdAt: "2026-12-14T07:00:00.000Z",
      updatedAt: "2026-12-14T07:00:00.000Z",
    },
  });
  // Adding a child makes it current; the family is back with the first one.
  context.dispatch({ type: "studentSwitched", studentId: firstStudent });
}

export interface SeededRun {
  plan: SkillPlan;
  taskId: string;
}

/** A task of `studentId` and the plan of its run "run-{n}". */
export function seedRun(context: ControllerContext, studentId = firstStudent, n = 1, extra: Partial<SkillPlan> = {}): SeededRun {
  const taskId = `task-${studentId}-${n}`;
  const time = "2026-12-14T07:30:00.000Z";
  context.dispatch({
    type: "taskCreated",
    task: { id: taskId, workspaceId, studentId, title: "二次函数的顶点", status: "running", skillId: "immediate-learning", createdAt: time, updatedAt: time },
  });
  const plan = { ...skillPlan, runId: `run-${n}`, scope: { workspaceId, studentId }, ...extra } as SkillPlan;
  return { plan, taskId };
}

export function approvalRequestOf(context: ControllerContext, plan: SkillPlan, toolName = "memory.update"): AgentApprovalRequest {
  return createApprovalRequest({
    call: { toolCallId: "call-1", workspaceId, studentId: plan.scope.studentId, runId: plan.runId, toolName, arguments: {} },
    normalizedArguments: { observationId: "observation-1", action: "confirm" },
    effect: "reversible_workspace_write",
    now: context.now(),
    createId: () => "approval-1",
  });
}

/** The state an execution leaves when its tool call asked for approval in this process. */
export function waitingInProcess(context: ControllerContext, run: SeededRun, attempt = 1): AgentApprovalRequest {
  const request = approvalRequestOf(context, run.plan);
  patchSlice(context.store, "preferences", { pendingApproval: request });
  patchSlice(context.store, "approval", { approvalPlan: run.plan, approvalTaskId: run.taskId, approvalAttempt: attempt });
  context.store.update((state) => ({ ...state, runStatus: "waiting" }));
  return request;
}

export function recoverableRunOf(run: SeededRun, attempt = 1, payload = buildResumePayload(run.taskId, run.plan)): RecoverableModelRun {
  return {
    runId: run.plan.runId,
    workspaceId,
    studentId: run.plan.scope.studentId,
    skillId: run.plan.skillId,
    providerId: "qwen",
    modelId: "qwen-plus",
    attempt,
    updatedAt: "2026-12-14T07:40:00.000Z",
    resumePayloadJson: payload,
  };
}

/** The state after a restart: the request restored from storage, the run listed as interrupted. */
export function waitingAfterRestart(context: ControllerContext, run: SeededRun, attempt = 1): AgentApprovalRequest {
  const request = approvalRequestOf(context, run.plan);
  patchSlice(context.store, "preferences", { pendingApproval: request });
  patchSlice(context.store, "recovery", { recoverableRuns: [recoverableRunOf(run, attempt)] });
  return request;
}
