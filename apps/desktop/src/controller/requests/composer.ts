// The composer: entry points that prepare it for a kind of work, and the
// send that either submits or, while a run is in progress, steers it,
// queues a follow-up or interrupts it. Two rules drain the queue once the
// controller is idle.
import type { ExpertProfile } from "@quorvellin/skills";
import { resolveQueueDelivery } from "../../rules/runs/agentSession";
import type { QueuedSupplement, SteeringMessage, SubmissionUnderWay } from "../../store/controllerState";
import { patchSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import { startFreshTask } from "./composerReset";
import { currentConversationOf, currentPendingApprovalOf } from "./currentScope";
import { isoNow } from "./exchange";
import { currentTaskOf } from "../navigation/taskNavigation";
import { updatePreference } from "../settings/updatePreference";
import { submitPrompt } from "./submission";

export const attachmentsOnlyText = "请结合我刚补充的资料继续处理。";
export const defaultScheduleText = "帮我安排：";
const steeringLimit = 8;
const queueLimit = 20;

const lastOf = <T>(list: readonly T[], count: number): T[] => list.slice(Math.max(0, list.length - count));

function fillComposer(context: ControllerContext, text: string): void {
  patchSlice(context.store, "composer", { composerText: text });
}

export function startStarterScenario(context: ControllerContext, text: string): void {
  startFreshTask(context, "immediate-learning");
  fillComposer(context, text);
}

/** Takes one pending attachment, by evidence id, out of whichever list holds it. */
export function removePendingAttachment(context: ControllerContext, evidenceId: string): void {
  const { attachedTextEvidence, attachedImageEvidence } = context.store.getState().composer;
  patchSlice(context.store, "composer", {
    attachedTextEvidence: attachedTextEvidence.filter((item) => item.evidence.id !== evidenceId),
    attachedImageEvidence: attachedImageEvidence.filter((item) => item.evidence.id !== evidenceId),
  });
}

/** Empties both attachment lists at once. */
export function clearPendingAttachments(context: ControllerContext): void {
  patchSlice(context.store, "composer", { attachedTextEvidence: [], attachedImageEvidence: [] });
}

export function useSkill(context: ControllerContext, skillId: string): void {
  startFreshTask(context, skillId);
}

export function askExpert(context: ControllerContext, expert: ExpertProfile): void {
  startFreshTask(context, expert.primarySkillId);
  patchSlice(context.store, "composer", { activeExpertId: expert.id, composerText: expert.starterPrompt });
  const appearance = context.store.getState().preferences.appearanceSettings;
  updatePreference(context, "appearanceSettings", { ...appearance, companionExpertId: expert.id });
}

export function toggleSavedExpert(context: ControllerContext, expertId: string): void {
  const saved = context.store.getState().preferences.savedExpertIds;
  const next = saved.includes(expertId) ? saved.filter((id) => id !== expertId) : [...saved, expertId];
  updatePreference(context, "savedExpertIds", next);
}

export function prefillSkillRequest(context: ControllerContext, skillId: string, displayName: string, quarantined = false): void {
  startFreshTask(context, "open-analysis");
  fillComposer(
    context,
    quarantined ? `请说明 Skill：${skillId} 的风险，我再决定是否强制安装。` : `请使用“${displayName}”帮我处理：`,
  );
}

export function prefillScheduleRequest(context: ControllerContext, text = defaultScheduleText): void {
  startFreshTask(context, "scheduled-task");
  fillComposer(context, text);
}

export async function submitComposer(context: ControllerContext): Promise<void> {
  const { store, session } = context;
  if (currentPendingApprovalOf(store.getState()) !== null) return;
  const state = store.getState();
  const { composer } = state;
  const text = composer.composerText.trim();
  const textEvidence = composer.attachedTextEvidence;
  const imageEvidence = composer.attachedImageEvidence;
  const hasAttachments = textEvidence.length > 0 || imageEvidence.length > 0;
  if (text === "" && !hasAttachments) return;
  const content = text === "" ? attachmentsOnlyText : text;
  // The composer unchanged since `request` took it: a send of it is that request, not another.
  const sentAs = (request: SubmissionUnderWay | null) =>
    request !== null &&
    request.text === content &&
    request.evidence.textEvidence === textEvidence &&
    request.evidence.imageEvidence === imageEvidence;
  // A second press of one burst (a double-click, Enter twice) finds its own request under way.
  const underWay = state.request.submissionUnderWay;
  if (sentAs(underWay)) return;
  // Sent again while its goal card waits: still that request, which waits for the family.
  const { goalConfirmationTaskId, goalConfirmationRequest } = state.request;
  if (goalConfirmationTaskId !== null && goalConfirmationTaskId === currentTaskOf(state)?.id && sentAs(goalConfirmationRequest)) {
    return;
  }
  // Another text sent while a submission is still on its way to planning is
  // a follow-up, as one sent during planning is: never dropped.
  const running = state.runStatus === "running";
  if (!running && underWay === null) {
    await submitPrompt(context, content);
    return;
  }

  const { plan, taskId } = state.request.preparedRun;
  const runId = plan?.runId;
  const steerable = running && runId !== undefined && taskId !== null;
  const { delivery } = resolveQueueDelivery(state.preferences.queueMode, hasAttachments, steerable);
  const messageId = `message-${context.uuid()}`;
  const createdAt = isoNow(context);
  const conversation = currentConversationOf(state.product);
  const appended = conversation !== undefined && steerable;
  if (appended) {
    context.dispatch({
      type: "messageAppended",
      message: {
        id: messageId,
        conversationId: conversation.id,
        workspaceId: conversation.workspaceId,
        studentId: conversation.studentId,
        role: "user",
        kind: "message",
        content,
        sourceIds: [...textEvidence, ...imageEvidence].map((item) => item.evidence.id),
        taskId,
        agentRunId: runId,
        agentDelivery: delivery,
        createdAt,
      },
    });
  }
  if (delivery === "steer") {
    const steering: SteeringMessage = { id: messageId, content, createdAt };
    session.steeringBuffer = lastOf([...session.steeringBuffer, steering], steeringLimit);
    patchSlice(store, "composer", {
      pendingSteering: lastOf([...store.getState().composer.pendingSteering, steering], steeringLimit),
    });
  } else {
    const supplement: QueuedSupplement = {
      id: `supplement-${context.uuid()}`,
      content,
      textEvidence,
      imageEvidence,
      delivery,
      messageAlreadyAppended: appended,
      createdAt,
      studentId: state.product.workspace.currentStudentId,
    };
    patchSlice(store, "composer", {
      queuedSupplements: lastOf([...store.getState().composer.queuedSupplements, supplement], queueLimit),
    });
    if (delivery === "interrupt") session.runAbortController?.abort();
  }
  patchSlice(store, "composer", { composerText: "", attachedTextEvidence: [], attachedImageEvidence: [] });
  context.nextTurn(() => session.composerInput?.focus());
}

/** Idle: nothing is being submitted, nothing runs, nothing is prepared, no approval of any student waits. */
export function controllerIdle(context: ControllerContext): boolean {
  const { runStatus, request, preferences } = context.store.getState();
  return (
    request.submissionUnderWay === null &&
    runStatus !== "running" &&
    request.preparedRun.disclosure === null &&
    request.preparedRun.plan === null &&
    preferences.pendingApproval === null
  );
}

/** Rule 1: steering the loop never took comes back as follow-ups ahead of the queue. */
export function drainLeftoverSteering(context: ControllerContext): void {
  const { store, session } = context;
  const { pendingSteering, queuedSupplements } = store.getState().composer;
  if (!controllerIdle(context) || pendingSteering.length === 0) return;
  session.steeringBuffer = [];
  const { messages, workspace } = store.getState().product;
  // Each steering was appended to its student's conversation when it was sent.
  const studentOf = (id: string) => messages.find((message) => message.id === id)?.studentId ?? workspace.currentStudentId;
  const replayed: QueuedSupplement[] = pendingSteering.map((steering) => ({
    id: `supplement-${steering.id}`,
    content: steering.content,
    textEvidence: [],
    imageEvidence: [],
    delivery: "followup",
    messageAlreadyAppended: true,
    createdAt: steering.createdAt,
    studentId: studentOf(steering.id),
  }));
  patchSlice(store, "composer", {
    pendingSteering: [],
    queuedSupplements: lastOf([...replayed, ...queuedSupplements], queueLimit),
  });
}

/** Rule 2: the head of the queue is submitted, one at a time. */
export function drainNextSupplement(context: ControllerContext): void {
  const { store } = context;
  const { queuedSupplements, supplementInFlight } = store.getState().composer;
  if (!controllerIdle(context) || supplementInFlight || queuedSupplements.length === 0) return;
  // A follow-up written for another child waits until that child is current again.
  const { currentStudentId } = store.getState().product.workspace;
  const head = queuedSupplements.find((entry) => entry.studentId === currentStudentId);
  if (head === undefined) return;
  const rest = queuedSupplements.filter((entry) => entry !== head);
  patchSlice(store, "composer", { queuedSupplements: rest, supplementInFlight: true });
  void submitPrompt(context, head.content, {
    textEvidence: head.textEvidence,
    imageEvidence: head.imageEvidence,
    messageAlreadyAppended: head.messageAlreadyAppended,
  })
    .catch(() => undefined)
    .finally(() => patchSlice(store, "composer", { supplementInFlight: false }));
}
