// Submitting a request: open questions of the conversation first, then skill
// commands, the consent to cloud processing and image requests; otherwise
// one planner call, the task, the skill's plan and the user's message, left
// as the prepared run. Nothing here runs the model on the plan itself.
import type { TaskGoal } from "@quorvellin/contracts";
import { cutUtf16 } from "@quorvellin/domain";
import { detectSafetySignals, listCapabilities, planTask, taskContextDecision } from "@quorvellin/skills";
import type { PlannerAttachment, TaskPlan } from "@quorvellin/skills";
import type { EvidenceOverride } from "../../store/controllerState";
import { patchSlice, setSlice } from "../../store/store";
import { preparePlan } from "./planPreparation";
import type { ControllerContext } from "../context";
import { startFreshTask } from "./composerReset";
import { currentConversationOf, taskMessagesOf } from "./currentScope";
import { composerSkillOfTask, currentTaskOf } from "../navigation/taskNavigation";
import { updatePreference } from "../settings/updatePreference";
import { answerAnotherChildExchange } from "../workspace/students";
import { conversationMessage, isoNow } from "./exchange";
import { underRunAbortController } from "../runs/runAbort";
import { conversationNotReadyText, handleSkillChatCommand } from "./skillCommands";
import { finishRunActivities, initialRunActivities } from "../../rules/runs/runActivity";
import { goalFromPlan } from "../../rules/tasks/taskExperience";
import { needsTaskGoalConfirmation } from "../../rules/weixin/weixinRemoteControl";
import { offerImageGeneration } from "../media/imageGeneration";

export { appendExchange } from "./exchange";

export interface SubmitOptions {
  /** A trusted channel (WeChat long-term trust, voice conversation): never wait for a goal confirmation. */
  autoConfirmTaskGoal?: boolean;
  /** Submitted by a WeChat command: the run is marked as the chat's. */
  fromWeixin?: boolean;
}

export const tooManyImagesText = "一次最多分析 4 张图片，请移除多余的图片后再发送。";
export const plannerFailedText = "暂时无法理解当前任务";
export const goalAdjustmentPrefix = "请把本次任务目标调整为：";
const maxImages = 4;

function plannerAttachments(evidence: EvidenceOverride): PlannerAttachment[] {
  return [
    ...evidence.textEvidence.map((item) => ({ kind: "text" as const, displayName: item.evidence.displayName })),
    ...evidence.imageEvidence.map((item) => ({ kind: "image" as const, displayName: item.evidence.displayName })),
  ];
}

/** Steps 8 to 14: the planner call under the run's abort controller; undefined when it ended without a plan. */
async function planRequest(
  context: ControllerContext,
  text: string,
  runId: string,
  attachments: PlannerAttachment[],
): Promise<TaskPlan | undefined> {
  const { store, services } = context;
  const state = store.getState();
  const { workspace, installedSkills } = state.product;
  const recentConversation = taskMessagesOf(state)
    .slice(-6)
    .map((message) => `${message.role === "user" ? "用户" : "澄栎"}：${cutUtf16(message.content, 500)}`);
  const capabilities = listCapabilities(installedSkills, workspace.id, workspace.currentStudentId);
  setSlice(store, "runStatus", "running");
  patchSlice(store, "request", {
    runNotice: "",
    runActivities: initialRunActivities({
      runId,
      sourceCount: attachments.length,
      skillName: "正在自主判断所需能力",
      ordinaryMode: true,
      modelName: services.activeModel.displayName,
      occurredAt: isoNow(context),
    }),
  });
  return underRunAbortController(context, async (signal) => {
    try {
      const planned = await planTask({
        runtime: context.modelRegistry,
        model: services.activeModel,
        runId: `run-planner-${context.uuid()}`,
        prompt: text,
        attachments,
        recentConversation,
        capabilities,
        signal,
      });
      setSlice(store, "runStatus", "idle");
      return planned;
    } catch (error) {
      setSlice(store, "runStatus", "cancelled");
      const activities = store.getState().request.runActivities;
      patchSlice(store, "request", { runActivities: finishRunActivities(activities, "cancelled", isoNow(context)) });
      if (!signal.aborted) {
        patchSlice(store, "request", { runNotice: error instanceof Error ? error.message : plannerFailedText });
      }
      return undefined;
    }
  });
}

/** Step 16: the task the run belongs to, and whether its goal waits for confirmation. */
function settleTask(context: ControllerContext, planned: TaskPlan, goal: TaskGoal): { taskId: string; confirm: boolean } {
  const { store } = context;
  const state = store.getState();
  const task = currentTaskOf(state);
  const occurredAt = isoNow(context);
  if (task === undefined || task.skillId !== planned.skillId) {
    const taskId = `task-${context.uuid()}`;
    context.dispatch({
      type: "taskCreated",
      task: {
        id: taskId,
        workspaceId: state.product.workspace.id,
        studentId: state.product.workspace.currentStudentId,
        title: planned.taskSummary,
        status: "draft",
        skillId: planned.skillId,
        goal,
        createdAt: occurredAt,
        updatedAt: occurredAt,
      },
    });
    patchSlice(store, "navigation", { selectedTaskId: taskId, freshTask: false });
    return { taskId, confirm: goal.requiresConfirmation };
  }
  if (task.goal === undefined && task.status === "draft") {
    context.dispatch({ type: "taskExperienceChanged", taskId: task.id, goal, occurredAt });
    return { taskId: task.id, confirm: goal.requiresConfirmation };
  }
  return { taskId: task.id, confirm: false };
}

export async function submitPrompt(
  context: ControllerContext,
  rawText: string,
  evidenceOverride?: EvidenceOverride,
  options: SubmitOptions = {},
): Promise<void> {
  const { store } = context;
  const text = rawText.trim();
  const { runStatus, request, composer } = store.getState();
  if (text === "" || runStatus === "running" || request.submissionUnderWay !== null) return;
  const evidence: EvidenceOverride = evidenceOverride ?? {
    textEvidence: composer.attachedTextEvidence,
    imageEvidence: composer.attachedImageEvidence,
  };
  // Taken before the first await and given back however the submission ends:
  // a second send of the same burst finds it and makes no second request.
  patchSlice(store, "request", { submissionUnderWay: { text, evidence } });
  try {
    await submitUnderWay(context, text, evidence, evidenceOverride, options);
  } finally {
    patchSlice(store, "request", { submissionUnderWay: null });
  }
}

async function submitUnderWay(
  context: ControllerContext,
  text: string,
  evidence: EvidenceOverride,
  evidenceOverride: EvidenceOverride | undefined,
  options: SubmitOptions,
): Promise<void> {
  const { store, services } = context;
  if (await services.answerScheduledTaskOffer(context, text)) return;
  if (await answerAnotherChildExchange(context, text)) return;
  if (await handleSkillChatCommand(context, text, options.fromWeixin === true ? "wechat" : "desktop")) return;
  if (!store.getState().preferences.cloudConsentAccepted) {
    patchSlice(store, "request", {
      promptAwaitingConsent: { prompt: text, ...(evidenceOverride === undefined ? {} : { evidenceOverride }) },
      consentDialogOpen: true,
    });
    return;
  }
  if (offerImageGeneration(context, text)) return;
  // A plan takes at most four images: refuse before anything is made, keeping the composer as it is.
  if (evidence.imageEvidence.length > maxImages) {
    patchSlice(store, "request", { runNotice: tooManyImagesText });
    return;
  }

  if (context.session.replayedPrompt === text) context.session.replayedPrompt = "";
  const runId = `run-${context.uuid()}`;
  if (options.fromWeixin === true) context.session.weixinRunIds.add(runId);
  const safety = detectSafetySignals(text);
  const attachments = plannerAttachments(evidence);
  const planned = await planRequest(context, text, runId, attachments);
  if (planned === undefined) return;

  const contextKind = taskContextDecision(planned).kind;
  const goal = goalFromPlan(planned, attachments);
  patchSlice(store, "navigation", { composerSkillId: planned.skillId });
  const { taskId, confirm } = settleTask(context, planned, goal);

  const prepared = preparePlan(context, { text, runId, planned, contextKind, evidence, taskId, safety });

  const state = store.getState();
  const conversation = currentConversationOf(state.product);
  if (conversation === undefined) {
    patchSlice(store, "request", { runNotice: conversationNotReadyText });
    return;
  }
  if (evidence.messageAlreadyAppended !== true) {
    const sourceIds = prepared.plan.sourceEvidence.map((source) => source.id);
    const message = conversationMessage(context, conversation, { role: "user", kind: "message", content: text, sourceIds, taskId });
    context.dispatch({ type: "messageAppended", message });
  }
  const awaitsGoal = needsTaskGoalConfirmation(confirm, options.autoConfirmTaskGoal === true);
  patchSlice(store, "request", {
    runActivities: prepared.runActivities,
    workContext: prepared.workContext,
    preparedRun: {
      plan: prepared.plan,
      expertRoute: prepared.expertRoute,
      taskId,
      attempt: 1,
      upgradePlan: null,
      disclosure: prepared.disclosure,
      // Only a request taken from the composer is taken out of it when its run starts.
      sentRequest: evidenceOverride === undefined ? { text, evidence } : null,
    },
    goalConfirmationTaskId: awaitsGoal ? taskId : null,
    goalConfirmationRequest: awaitsGoal ? { text, evidence } : null,
  });
}

// ---- cloud consent ----

/** The consent dialog opens by itself once per page inside the shell, until consent is given. */
export function promptConsentOnce(context: ControllerContext): void {
  const { store, session } = context;
  if (!context.backEnd.shell || session.consentPromptShown) return;
  if (store.getState().preferences.cloudConsentAccepted) return;
  session.consentPromptShown = true;
  patchSlice(store, "request", { consentDialogOpen: true });
}

export function acceptCloudConsent(context: ControllerContext): void {
  const { store } = context;
  updatePreference(context, "cloudConsentAccepted", true);
  const waiting = store.getState().request.promptAwaitingConsent;
  patchSlice(store, "request", { consentDialogOpen: false, promptAwaitingConsent: null });
  if (waiting !== null) {
    context.nextTurn(() => void submitPrompt(context, waiting.prompt, waiting.evidenceOverride));
  }
}

export function declineCloudConsent(context: ControllerContext): void {
  patchSlice(context.store, "request", { consentDialogOpen: false, promptAwaitingConsent: null });
}

// ---- the goal card ----

export function confirmTaskGoal(context: ControllerContext): void {
  const { request } = context.store.getState();
  if (request.goalConfirmationTaskId !== null && request.goalConfirmationTaskId === request.preparedRun.taskId) {
    patchSlice(context.store, "request", { goalConfirmationTaskId: null, goalConfirmationRequest: null });
  }
}

export function adjustTaskGoal(context: ControllerContext): void {
  const { store } = context;
  const taskId = store.getState().request.goalConfirmationTaskId;
  if (taskId === null) return;
  const task = store.getState().product.tasks.find((candidate) => candidate.id === taskId);
  if (task !== undefined) {
    context.dispatch({ type: "taskStatusChanged", taskId, status: "cancelled", occurredAt: isoNow(context) });
  }
  startFreshTask(context, composerSkillOfTask(task));
  patchSlice(store, "composer", { composerText: `${goalAdjustmentPrefix}${task?.goal?.summary ?? ""}` });
}

/** "停止生成": stops what runs under the run's abort controller (the planner, a download, a run). */
export function stopGeneration(context: ControllerContext): void {
  context.session.runAbortController?.abort();
}
