// The controller as the frame sees it: one context per controller, and the
// hooks of start-up, persistence, workspace status, navigation and dialogs
// composed into what the views draw and the handlers they call.
import { useState } from "react";
import { createControllerContext } from "./context";
import { createMediaPorts } from "./mediaPorts";
import { useAutomations } from "./useAutomations";
import { useDialogs } from "./useDialogs";
import { useEvidenceImport } from "./useEvidenceImport";
import { useImageGeneration } from "./useImageGeneration";
import { useKnowledgePacks } from "./useKnowledgePacks";
import { usePhoneUpload } from "./usePhoneUpload";
import { useUpdates } from "./useUpdates";
import { useVoice } from "./useVoice";
import { usePersistence } from "./usePersistence";
import { useStartup } from "./useStartup";
import { useRequests } from "./useRequests";
import { useRecovery } from "./useRecovery";
import { useRuns } from "./useRuns";
import { useRunSlices } from "./useRunSlices";
import { useTaskNavigation } from "./useTaskNavigation";
import { useResults } from "./useResults";
import { useWeixin } from "./useWeixin";
import { useSecondaryViews } from "./useSecondaryViews";
import { useSettings } from "./useSettings";
import { useWorkspaceStatus } from "./useWorkspaceStatus";
import { useComposerDrafts, useConversationBranches, useGlobalSearch, useWorkspaceSetup } from "./useSearchAndBranches";
import { localFileCount, workspaceUsable } from "./workspaceStatus";

export function useAppController() {
  const [context] = useState(createControllerContext);
  const [mediaPorts] = useState(() => createMediaPorts(context));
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
  const updates = useUpdates(context);
  const evidenceImport = useEvidenceImport(context, mediaPorts);
  const phoneUpload = usePhoneUpload(context, mediaPorts);
  const imageGeneration = useImageGeneration(context, mediaPorts);
  const voice = useVoice(context, mediaPorts);
  const knowledgePacks = useKnowledgePacks(context);
  const weixin = useWeixin(context);
  const runSlices = useRunSlices(context);
  const secondaryViews = useSecondaryViews(context);
  const settings = useSettings(context);

  return {
    desktopShell: context.backEnd.shell,
    connection,
    productState,
    productStateLoaded: persistence.loaded,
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
    ...updates,
    ...evidenceImport,
    ...phoneUpload,
    ...imageGeneration,
    ...voice,
    ...knowledgePacks,
    importStatus: "idle" as const,
    localFileCount: localFileCount(workspace.directorySummaries),
    libraryReady: workspaceUsable(workspace.location),
    ...requests,
    ...useRuns(context),
    ...search,
    ...branches,
    ...drafts,
    ...setup,
    ...weixin,
    ...useRecovery(context),
    ...useResults(context),
    ...useAutomations(context),
    ...runSlices,
    ...secondaryViews,
    ...settings,
  };
}

export type AppController = ReturnType<typeof useAppController>;
