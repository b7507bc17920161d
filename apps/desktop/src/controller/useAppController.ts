// The controller as the frame sees it: one context per controller, and the
// hooks of start-up, persistence, workspace status, navigation and dialogs
// composed into what the views draw and the handlers they call.
import { useState } from "react";
import { createControllerContext } from "./createControllerContext";
import { useAutomations } from "./automations/useAutomations";
import { useDialogs } from "./settings/useDialogs";
import { useMedia } from "./media/useMedia";
import { usePersistence } from "./workspace/usePersistence";
import { useStartup } from "./workspace/useStartup";
import { usePageTestHook } from "./testHooks/usePageTestHook";
import { useRequests } from "./requests/useRequests";
import { useRecovery } from "./runs/useRecovery";
import { useRuns } from "./runs/useRuns";
import { useTaskNavigation } from "./navigation/useTaskNavigation";
import { useResults } from "./results/useResults";
import { useTaskView } from "./navigation/useTaskView";
import { useWeixin } from "./weixin/useWeixin";
import { useSecondaryViews } from "./navigation/useSecondaryViews";
import { useSettings } from "./settings/useSettings";
import { useWorkspaceStatus } from "./workspace/useWorkspaceStatus";
import { useComposerDrafts, useConversationBranches, useGlobalSearch, useWorkspaceSetup } from "./navigation/useSearchAndBranches";
import { localFileCount, workspaceUsable } from "./workspace/workspaceStatus";

export function useAppController() {
  const [context] = useState(createControllerContext);
  // Effects run in the order of these hooks: the saver exists before the start-up loads.
  const { productState, persistence, connection } = usePersistence(context);
  const startup = useStartup(context);
  const { workspace, refreshWorkspaceStatus } = useWorkspaceStatus(context);
  const tasks = useTaskNavigation(context);
  const dialogs = useDialogs(context);
  const requests = useRequests(context);
  const search = useGlobalSearch(context);
  const branches = useConversationBranches(context);
  const drafts = useComposerDrafts(context);
  const setup = useWorkspaceSetup(context);
  const media = useMedia(context);
  const weixin = useWeixin(context);
  useRuns(context);
  const recovery = useRecovery(context);
  const results = useResults(context);
  const automations = useAutomations(context);
  const taskView = useTaskView(context, requests, tasks, results);
  const secondaryViews = useSecondaryViews(context);
  const settings = useSettings(context);
  // Last, so its effect finds every other effect of the controller run.
  usePageTestHook(context);

  return {
    desktopShell: context.backEnd.shell,
    connection,
    productState,
    productStateLoaded: persistence.loaded,
    frameReady: startup.frameReady,
    persistenceStatus: persistence.status,
    persistenceError: persistence.error,
    platform: startup.platform,
    preferences: dialogs.preferences,
    updatePreference: dialogs.updatePreference,
    runStatus: tasks.runStatus,
    primaryView: tasks.navigation.primaryView,
    setPrimaryView: tasks.setPrimaryView,
    freshTask: tasks.navigation.freshTask,
    selectedTask: tasks.selectedTask,
    composerSkillId: tasks.navigation.composerSkillId,
    inspectorOpen: tasks.navigation.inspectorOpen,
    setInspectorOpen: tasks.setInspectorOpen,
    appearanceDialogOpen: dialogs.dialogs.appearanceDialogOpen,
    appearanceSettings: dialogs.appearanceSettings,
    openAppearanceDialog: dialogs.openAppearanceDialog,
    appearanceDraft: dialogs.dialogs.appearanceDraft,
    savedAppearanceSettings: dialogs.preferences.appearanceSettings,
    setAppearanceDraftMember: dialogs.setAppearanceDraftMember,
    restoreDefaultAppearance: dialogs.restoreDefaultAppearance,
    closeAppearanceDialog: dialogs.closeAppearanceDialog,
    applyAppearanceDraft: dialogs.applyAppearanceDraft,
    updateSavedAppearanceSettings: dialogs.updateSavedAppearanceSettings,
    settingsDialogOpen: dialogs.dialogs.settingsDialogOpen,
    openSettingsDialog: dialogs.openSettingsDialog,
    globalSearchOpen: dialogs.dialogs.globalSearchOpen,
    setGlobalSearchOpen: dialogs.setGlobalSearchOpen,
    reminderClock: startup.reminderClock,
    recoverableRuns: startup.recovery.recoverableRuns,
    interruptedRunCount: startup.recovery.interruptedRunCount,
    supportComponent: startup.supportComponent.component,
    supportComponentStatus: startup.supportComponent.status,
    supportComponentError: startup.supportComponent.error,
    notificationPermission: startup.notificationPermission,
    workspaceLocation: workspace.location,
    workspaceSetupOpen: workspace.setupOpen,
    workspaceSetupStatus: workspace.setupStatus,
    workspaceSetupError: workspace.setupError,
    directorySummaries: workspace.directorySummaries,
    directoryStatus: workspace.directoryStatus,
    directoryMessage: workspace.directoryMessage,
    refreshWorkspaceStatus,
    currentStudent: tasks.currentStudent,
    studentTasks: tasks.studentTasks,
    openTasks: tasks.openTasks,
    dispatchProductAction: context.dispatch,
    ...media,
    localFileCount: localFileCount(workspace.directorySummaries),
    libraryReady: workspaceUsable(workspace.location),
    ...requests,
    ...search,
    ...branches,
    ...drafts,
    ...setup,
    ...weixin,
    ...recovery,
    ...results,
    ...automations,
    ...taskView,
    ...secondaryViews,
    ...settings,
  };
}

export type AppController = ReturnType<typeof useAppController>;
