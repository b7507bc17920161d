// The family's answer to an action that waits for consent: allowing it once
// prepares the next attempt of the same run with a one-time grant; declining
// ends the run. Both are reached from the approval card and from WeChat.
import { approveApprovalRequest, declineApprovalRequest } from "../../rules/runs/agentApprovals";
import type { AgentApprovalRequest } from "../../rules/runs/agentApprovals";
import { pageFailureTextOr } from "../../rules/results/pageFailureText";
import type { RecoverableModelRun } from "../../infrastructure/nativeCommandTypes";
import { buildResumePayload, parseResumePayload } from "../../rules/runs/modelRunRecovery";
import type { ControllerState } from "../../store/controllerState";
import { patchSlice, setSlice } from "../../store/store";
import { recordAuditEvent } from "./audit";
import { currentPendingApprovalOf } from "../requests/currentScope";
import type { ControllerContext } from "../context";
import { isoNow } from "../requests/exchange";
import { preparedRunDisclosure } from "../requests/planPreparation";
import { updatePreference } from "../settings/updatePreference";
import { closeInterruptedRun, withoutRecoverableRun } from "./recovery";

export const otherStudentApprovalText = "这项确认属于另一位学生，请先切回对应的学习空间。";
export const resumeNotReadyText = "原任务恢复信息尚未准备好，请稍后再试或重新发起任务。";
export const approveFailedText = "暂时无法继续这项操作";
export const declineFailedText = "暂时无法关闭这项确认";
export const declinedNotice = "您已拒绝这项操作，澄栎没有执行，也没有扩大权限。";

/** The interrupted run an approval concerns, after a restart. */
function recoverableRunOf(state: ControllerState, request: AgentApprovalRequest): RecoverableModelRun | undefined {
  return state.recovery.recoverableRuns.find(
    (run) => run.runId === request.runId && run.workspaceId === request.workspaceId && run.studentId === request.studentId,
  );
}

const scopeOf = (request: AgentApprovalRequest) => ({ workspaceId: request.workspaceId, studentId: request.studentId });

// Controllers with an answer under way: the card and the chat can answer at
// once, and the ledger round trip would let a second, opposite answer in.
const answering = new WeakSet<ControllerContext>();

async function answerOnce(context: ControllerContext, answer: () => Promise<boolean>): Promise<boolean> {
  if (answering.has(context)) return false;
  answering.add(context);
  try {
    return await answer();
  } finally {
    answering.delete(context);
  }
}

/** The run to continue: the same process's execution, else the interrupted run's resume payload. */
function runToContinue(state: ControllerState, request: AgentApprovalRequest) {
  const { approvalPlan, approvalTaskId, approvalAttempt } = state.approval;
  if (approvalPlan !== null) return { plan: approvalPlan, taskId: approvalTaskId, attempt: approvalAttempt + 1 };
  const interrupted = recoverableRunOf(state, request);
  if (interrupted === undefined) return { plan: null, taskId: null, attempt: 1 };
  const { plan, taskId } = parseResumePayload(interrupted.resumePayloadJson);
  return { plan, taskId, attempt: interrupted.attempt + 1 };
}

/** "仅允许这一次": true when the run was prepared again with a one-time grant. */
export function approvePendingAction(context: ControllerContext): Promise<boolean> {
  return answerOnce(context, () => approve(context));
}

async function approve(context: ControllerContext): Promise<boolean> {
  const { store } = context;
  const pending = store.getState().preferences.pendingApproval;
  if (pending === null) return false;
  patchSlice(store, "approval", { approvalError: "" });
  try {
    const state = store.getState();
    if (currentPendingApprovalOf(state) === null) throw new Error(otherStudentApprovalText);
    const { grant } = approveApprovalRequest(pending, context.now());
    const sameProcess = state.approval.approvalPlan !== null;
    const { plan, taskId, attempt } = runToContinue(state, pending);
    if (plan === null || taskId === null || plan.runId !== pending.runId) throw new Error(resumeNotReadyText);
    // Made before anything is sent: a plan the request cannot carry leaves the approval pending.
    const disclosure = preparedRunDisclosure(context, plan);
    recordAuditEvent(context, pending.runId, "approval_approved", "approved", pending.id, [pending.toolName], scopeOf(pending));
    if (sameProcess && context.backEnd.shell) {
      // The row stayed "running" while waiting; closed, it may be reopened by the next attempt.
      await context.backEnd.commands.finishModelRun({
        runId: pending.runId,
        status: "failed",
        errorCode: "approval_granted_resume",
        resumePayloadJson: buildResumePayload(taskId, plan),
        finishedAt: isoNow(context),
      });
    }
    const grants = store.getState().approval.approvalGrants.filter((kept) => kept.requestId !== pending.id);
    patchSlice(store, "approval", { approvalGrants: [...grants, grant], approvalPlan: null, approvalTaskId: null });
    updatePreference(context, "pendingApproval", null);
    patchSlice(store, "request", {
      preparedRun: { ...store.getState().request.preparedRun, plan, taskId, attempt, disclosure },
    });
    setSlice(store, "runStatus", "idle");
    withoutRecoverableRun(context, pending.runId);
    return true;
  } catch (reason) {
    patchSlice(store, "approval", { approvalError: pageFailureTextOr(reason, approveFailedText) });
    return false;
  }
}

/** The task a declined run belonged to: the same process's, else the one named by the interrupted run's payload. */
function declinedTaskId(state: ControllerState, request: AgentApprovalRequest): string | null {
  if (state.approval.approvalTaskId !== null) return state.approval.approvalTaskId;
  const interrupted = recoverableRunOf(state, request);
  if (interrupted === undefined) return null;
  try {
    return parseResumePayload(interrupted.resumePayloadJson).taskId;
  } catch {
    return null;
  }
}

/** "拒绝，不执行": true when the request was declined; allowed for any student's request. */
export function declinePendingAction(context: ControllerContext): Promise<boolean> {
  return answerOnce(context, () => decline(context));
}

async function decline(context: ControllerContext): Promise<boolean> {
  const { store } = context;
  const pending = store.getState().preferences.pendingApproval;
  if (pending === null) return false;
  patchSlice(store, "approval", { approvalError: "" });
  try {
    const declined = declineApprovalRequest(pending);
    recordAuditEvent(context, declined.runId, "approval_declined", "declined", declined.id, [declined.toolName], scopeOf(declined));
    const state = store.getState();
    const taskId = declinedTaskId(state, declined);
    if (context.backEnd.shell) {
      if (state.approval.approvalPlan !== null) {
        await context.backEnd.commands.finishModelRun({
          runId: declined.runId,
          status: "cancelled",
          errorCode: "approval_declined",
          finishedAt: isoNow(context),
        });
      } else if (recoverableRunOf(state, declined) !== undefined || state.runStatus === "running") {
        await closeInterruptedRun(context, declined);
      } else {
        // Continued or dismissed from the recovery list meanwhile: a row that is no
        // longer interrupted refuses the dismissal, which must not keep the card for good.
        await closeInterruptedRun(context, declined).catch(() => undefined);
      }
    }
    if (taskId !== null && store.getState().product.tasks.some((task) => task.id === taskId)) {
      context.dispatch({ type: "taskStatusChanged", taskId, status: "cancelled", occurredAt: isoNow(context) });
    }
    const grants = store.getState().approval.approvalGrants.filter((grant) => grant.requestId !== declined.id);
    patchSlice(store, "approval", { approvalGrants: grants, approvalPlan: null, approvalTaskId: null });
    updatePreference(context, "pendingApproval", null);
    withoutRecoverableRun(context, declined.runId);
    setSlice(store, "runStatus", "cancelled");
    patchSlice(store, "request", { runNotice: declinedNotice });
    return true;
  } catch (reason) {
    patchSlice(store, "approval", { approvalError: pageFailureTextOr(reason, declineFailedText) });
    return false;
  }
}
