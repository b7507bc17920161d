// What the validation-only page hook offers of the controller: a JSON copy
// of its fields and derived values, and its handlers by name.
import type { ControllerContext } from "../context";
import { submitComposer } from "../requests/composer";
import { startFreshTask } from "../requests/composerReset";
import { conversationMessagesOf, currentConversationOf } from "../requests/currentScope";
import { currentTaskOf, showView } from "../navigation/taskNavigation";
import { activateBranch, branchFromMessage, openSearchResult, openTask } from "../navigation/branches";
import { setActiveExpertId, setComposerText } from "../requests/drafts";
import { runGlobalSearch, setGlobalSearchQuery } from "../navigation/search";
import { handleSkillChatCommand } from "../requests/skillCommands";
import {
  acceptCloudConsent,
  adjustTaskGoal,
  appendExchange,
  confirmTaskGoal,
  declineCloudConsent,
  stopGeneration,
  submitPrompt,
} from "../requests/submission";
import { mediaHandlers, mediaSnapshot } from "../media/mediaTestHook";
import { weixinHandlers, weixinSnapshot } from "../weixin/weixinTestHook";
import type { PageTestHook } from "./testHook";
import { approvePendingAction, declinePendingAction } from "../runs/approvals";
import { dismissInterruptedRun, resumeRun, retryWithUpgradedPlan, reviseArtifact, setRevisionInstruction } from "../runs/recovery";
import { mutateArtifactAcceptance, saveRunResult } from "../results/artifacts";
import { archiveFinishedTasks, rateResult, restoreArchivedTasks } from "../results/feedback";
import { shownArtifactOf, taskArtifactsOf } from "../results/shownResult";
import { currentStudentOf, workspaceUsable } from "../workspace/workspaceStatus";

type Handler = (context: ControllerContext, ...args: never[]) => unknown;

const handlers: Record<string, Handler> = {
  submitPrompt,
  submitComposer,
  appendExchange,
  acceptCloudConsent,
  declineCloudConsent,
  confirmTaskGoal,
  adjustTaskGoal,
  stopGeneration,
  startFreshTask,
  setComposerText,
  setActiveExpertId,
  handleSkillChatCommand,
  setGlobalSearchQuery,
  runGlobalSearch,
  openSearchResult,
  openTask,
  branchFromMessage,
  activateBranch,
  ...mediaHandlers,
  ...weixinHandlers,
  approvePendingAction,
  declinePendingAction,
  resumeRun,
  dismissInterruptedRun,
  retryWithUpgradedPlan,
  setRevisionInstruction,
  reviseArtifact,
  saveRunResult,
  mutateArtifactAcceptance,
  rateResult,
  archiveFinishedTasks,
  restoreArchivedTasks,
  showView,
};

export function controllerSnapshot(context: ControllerContext): unknown {
  const state = context.store.getState();
  const { product, navigation, request, composer, preferences, workspace, persistence, globalSearch, setupDrafts } = state;
  const conversationMessages = conversationMessagesOf(product);
  const currentTask = currentTaskOf(state);
  const conversation = currentConversationOf(product);
  const value = {
    desktopShell: context.backEnd.shell,
    productStateLoaded: persistence.loaded,
    persistenceStatus: persistence.status,
    runStatus: state.runStatus,
    ...request,
    ...composer,
    ...navigation,
    globalSearchQuery: globalSearch.query,
    globalSearchResults: globalSearch.results,
    globalSearchStatus: globalSearch.status,
    globalSearchError: globalSearch.error,
    studentNameDraft: setupDrafts.studentName,
    studentGradeDraft: setupDrafts.studentGrade,
    setupQuestionDraft: setupDrafts.question,
    queueMode: preferences.queueMode,
    cloudConsentAccepted: preferences.cloudConsentAccepted,
    workspaceLocation: workspace.location,
    workspaceUsable: workspaceUsable(workspace.location),
    currentStudent: currentStudentOf(product) ?? null,
    currentConversation: conversation ?? null,
    activeBranch: conversation?.branches?.find((branch) => branch.id === conversation.activeBranchId) ?? null,
    currentTask: currentTask ?? null,
    conversationMessages,
    taskMessages: currentTask === undefined ? [] : conversationMessages.filter((message) => message.taskId === currentTask.id),
    looseMessages: conversationMessages.filter((message) => message.taskId === undefined),
    ...state.result,
    taskArtifacts: taskArtifactsOf(product, currentTask?.id),
    shownArtifact: shownArtifactOf(state) ?? null,
    ...state.secondary,
    savedExpertIds: preferences.savedExpertIds,
    appearanceSettings: preferences.appearanceSettings,
    replayedPrompt: context.session.replayedPrompt,
    consentPromptShown: context.session.consentPromptShown,
    ...mediaSnapshot(context),
    ...weixinSnapshot(context),
    ...state.approval,
    pendingApproval: preferences.pendingApproval,
    recoverableRuns: state.recovery.recoverableRuns,
  };
  return JSON.parse(JSON.stringify(value)) as unknown;
}

export function controllerTestHook(context: ControllerContext): Pick<PageTestHook, "controller" | "call"> {
  return {
    controller: () => controllerSnapshot(context),
    async call(name, ...args) {
      const handler = Object.hasOwn(handlers, name) ? handlers[name] : undefined;
      if (handler === undefined) throw new Error(`Unknown controller handler: ${name}`);
      return handler(context, ...(args as never[]));
    },
  };
}
