// The controller's state and the reactions of start-up, load and autosave.
// Views draw what this answers and call its handlers; they hold no data.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { StudentRecord, TaskRecord } from "@quorvellin/contracts";
import { createInitialLocalState, productStateReducer } from "@quorvellin/domain";
import type { ProductState, ProductStateAction } from "@quorvellin/domain";
import type { AppearanceSettings } from "./appearanceExperience";
import { startAfterLoad, startController } from "./controllerStartup";
import type { Platform } from "./controllerStartup";
import { desktopShell, listen } from "./infrastructure/bridge";
import * as commands from "./infrastructure/nativeCommands";
import type {
  RecoverableModelRun,
  SupportComponentStatus,
  WorkspaceDirectorySummary,
  WorkspaceLocationStatus,
} from "./infrastructure/nativeCommandTypes";
import type { PrimaryView } from "./learningContainer";
import { createSnapshotSaver } from "./persistence";
import type { PersistenceStatus, SnapshotSaver } from "./persistence";
import { pageStorage, readPreferences, writeBackPreferences, writePreference } from "./preferences";
import type { PreferenceName, Preferences } from "./preferences";
import { installTestHook, testHookAllowed } from "./testHook";
import { notificationsPermitted } from "./notifications";
import {
  artifactSignature,
  localFileCount,
  previewWorkspaceLocation,
  refreshWorkspace,
  workspaceUsable,
} from "./workspaceStatus";
import type { DirectoryStatus, WorkspaceRefreshTarget, WorkspaceSetupStatus } from "./workspaceStatus";

export type RunStatus = "idle" | "waiting" | "running" | "completed" | "failed" | "cancelled";
export type SupportComponentState = "idle" | "checking" | "ready" | "installing" | "failed";
export type NotificationPermission = "idle" | "requesting" | "granted" | "denied";

const hiddenSkillIds = new Set(["stage-review", "scheduled-task-execution"]);

export function platformFromUserAgent(userAgent: string): Platform {
  return userAgent.includes("Macintosh") || userAgent.includes("Mac OS X") ? "macos" : "windows";
}

/** The composer's skill for a task (and for no task). */
export function composerSkillOfTask(task: TaskRecord | undefined): string {
  switch (task?.skillId) {
    case "scheduled-task":
      return "scheduled-task";
    case "document-organization":
    case "weekly-review":
      return "document-organization";
    case "open-analysis":
      return "open-analysis";
    default:
      return "immediate-learning";
  }
}

function studentOf(state: ProductState): StudentRecord | undefined {
  return state.workspace.students.find((student) => student.id === state.workspace.currentStudentId);
}

export function useAppController() {
  const shell = desktopShell;
  const storage = useMemo(() => pageStorage(), []);
  const [initialPreferences] = useState(() => readPreferences(storage));

  const [productState, setProductState] = useState<ProductState>(() => createInitialLocalState());
  const stateRef = useRef(productState);
  const [productStateLoaded, setProductStateLoaded] = useState(!shell);
  const [persistenceStatus, setPersistenceStatus] = useState<PersistenceStatus>("memory");
  const [persistenceError, setPersistenceError] = useState("");
  const [platform, setPlatform] = useState<Platform>(() => platformFromUserAgent(globalThis.navigator?.userAgent ?? ""));
  const [preferences, setPreferences] = useState<Preferences>(initialPreferences);
  const [runStatus] = useState<RunStatus>(initialPreferences.pendingApproval === null ? "idle" : "waiting");
  const [primaryView, setPrimaryView] = useState<PrimaryView>("task");
  const [freshTask, setFreshTask] = useState(false);
  const [selectedTaskId, setSelectedTaskId] = useState<string | null>(null);
  const [composerSkillId, setComposerSkillId] = useState("immediate-learning");
  const [inspectorOpen, setInspectorOpen] = useState(false);
  const [appearanceDialogOpen, setAppearanceDialogOpen] = useState(false);
  const [appearanceDraft, setAppearanceDraft] = useState<AppearanceSettings | null>(null);
  const [settingsDialogOpen, setSettingsDialogOpen] = useState(false);
  const [globalSearchOpen, setGlobalSearchOpen] = useState(false);
  const [reminderClock, setReminderClock] = useState(0);
  const [recoverableRuns, setRecoverableRuns] = useState<RecoverableModelRun[]>([]);
  const [interruptedRunCount, setInterruptedRunCount] = useState(0);
  const [supportComponent, setSupportComponent] = useState<SupportComponentStatus | null>(null);
  const [supportComponentStatus, setSupportComponentStatus] = useState<SupportComponentState>("idle");
  const [supportComponentError, setSupportComponentError] = useState("");
  const [notificationPermission, setNotificationPermission] = useState<NotificationPermission>("idle");
  const [workspaceLocation, setWorkspaceLocation] = useState<WorkspaceLocationStatus | null>(
    shell ? null : previewWorkspaceLocation,
  );
  const [workspaceSetupOpen, setWorkspaceSetupOpen] = useState(false);
  const [workspaceSetupStatus, setWorkspaceSetupStatus] = useState<WorkspaceSetupStatus>("idle");
  const [workspaceSetupError, setWorkspaceSetupError] = useState("");
  const [directorySummaries, setDirectorySummaries] = useState<WorkspaceDirectorySummary[]>([]);
  const [directoryStatus, setDirectoryStatus] = useState<DirectoryStatus>("idle");
  const [directoryMessage, setDirectoryMessage] = useState("");
  const saverRef = useRef<SnapshotSaver<ProductState> | undefined>(undefined);

  const dispatchProductAction = useCallback((action: ProductStateAction) => {
    // A refused action throws here, to the caller, and changes nothing.
    const next = productStateReducer(stateRef.current, action);
    if (next === stateRef.current) return;
    stateRef.current = next;
    setProductState(next);
  }, []);

  const updatePreference = useCallback(
    <N extends PreferenceName>(name: N, value: Preferences[N]) => {
      setPreferences((current) => ({ ...current, [name]: value }));
      writePreference(storage, name, value);
    },
    [storage],
  );

  // Saves are created before the start-up runs, so the first load can save.
  useEffect(() => {
    if (!shell) return undefined;
    const saver = createSnapshotSaver<ProductState>(commands.persistProductState, ({ status, error }) => {
      setPersistenceStatus(status);
      setPersistenceError(error);
    });
    saverRef.current = saver;
    return () => {
      saver.dispose();
      if (saverRef.current === saver) saverRef.current = undefined;
    };
  }, [shell]);

  // What a workspace refresh needs, as of the latest render; refreshes only
  // happen in the shell, after the load, with a usable workspace.
  const currentStudentRecord = studentOf(productState);
  const refreshTarget: WorkspaceRefreshTarget | null =
    shell && productStateLoaded && workspaceUsable(workspaceLocation) && currentStudentRecord !== undefined
      ? {
          workspaceId: productState.workspace.id,
          studentId: currentStudentRecord.id,
          studentName: currentStudentRecord.displayName,
        }
      : null;
  const refreshTargetRef = useRef(refreshTarget);
  refreshTargetRef.current = refreshTarget;
  // Raised whenever the refresh's inputs change or the controller goes away:
  // refreshes begun before then report nothing.
  const refreshGeneration = useRef(0);

  const refreshWorkspaceStatus = useCallback((synchronize: boolean) => {
    const target = refreshTargetRef.current;
    if (target === null) return;
    const generation = refreshGeneration.current;
    void refreshWorkspace(
      commands,
      target,
      synchronize,
      {
        refreshing() {
          setDirectoryStatus("refreshing");
          setDirectoryMessage("");
        },
        refreshed(summaries, message) {
          setDirectorySummaries(summaries);
          setDirectoryStatus("ready");
          setDirectoryMessage(message);
        },
        refreshFailed(text) {
          setDirectoryStatus("failed");
          setDirectoryMessage(text);
        },
      },
      () => refreshGeneration.current === generation,
    );
  }, []);
  const focusRefreshRef = useRef(refreshWorkspaceStatus);
  focusRefreshRef.current = refreshWorkspaceStatus;

  useEffect(() => {
    let removeHook: (() => void) | undefined;
    const stop = startController(
      { shell, taskNotificationsEnabled: initialPreferences.taskNotificationsEnabled },
      {
        ...commands,
        listen,
        notificationsPermitted: () => notificationsPermitted(commands.readNotificationPermission),
      },
      {
        frontendReady(answer) {
          if (testHookAllowed(shell, globalThis.location?.hash ?? "", answer)) {
            removeHook = installTestHook(globalThis, {
              dispatch: dispatchProductAction,
              productState: () => stateRef.current,
            });
          }
        },
        platformKnown: setPlatform,
        notificationsPermitted(permitted) {
          setNotificationPermission(permitted ? "granted" : "idle");
          if (!permitted) updatePreference("taskNotificationsEnabled", false);
        },
        reminderDue: () => setReminderClock(Date.now()),
        writeBackPreferences: () => writeBackPreferences(storage, initialPreferences),
        registerListeners(inShell) {
          // Folders may have changed while the window was in the background.
          const onFocus = () => focusRefreshRef.current(false);
          if (inShell) globalThis.addEventListener("focus", onFocus);
          const onKey = (event: KeyboardEvent) => {
            if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "k") {
              event.preventDefault();
              setGlobalSearchOpen(true);
            }
          };
          globalThis.addEventListener("keydown", onKey);
          return () => {
            globalThis.removeEventListener("keydown", onKey);
            if (inShell) globalThis.removeEventListener("focus", onFocus);
          };
        },
        loaded(snapshot) {
          if (snapshot !== null) dispatchProductAction({ type: "stateLoaded", state: snapshot });
          setPersistenceError("");
          setProductStateLoaded(true);
        },
        loadFailed(text) {
          setPersistenceStatus("failed");
          setPersistenceError(text);
        },
      },
    );
    return () => {
      stop();
      removeHook?.();
    };
  }, [shell, storage, initialPreferences, dispatchProductAction, updatePreference]);

  // Autosave: every new product state once the load succeeded (never after a failed load).
  useEffect(() => {
    if (shell && productStateLoaded) saverRef.current?.save(productState);
  }, [shell, productStateLoaded, productState]);

  useEffect(() => {
    if (!shell || !productStateLoaded) return undefined;
    return startAfterLoad(commands, {
      recovery(interrupted, runs) {
        setInterruptedRunCount(interrupted);
        setRecoverableRuns(runs);
      },
      supportComponentChecking: () => setSupportComponentStatus("checking"),
      supportComponent(status) {
        setSupportComponent(status);
        setSupportComponentStatus(status.state === "ready" ? "ready" : "idle");
        setSupportComponentError("");
      },
      supportComponentFailed(text) {
        setSupportComponentStatus("failed");
        setSupportComponentError(text);
      },
      workspaceLocation(status) {
        setWorkspaceLocation(status);
        // A first start, or a root folder that has gone, opens the setup at once.
        setWorkspaceSetupOpen(!workspaceUsable(status));
      },
      workspaceLocationFailed(text) {
        setWorkspaceSetupStatus("failed");
        setWorkspaceSetupError(text);
        setWorkspaceSetupOpen(true);
      },
    });
  }, [shell, productStateLoaded]);

  // Accepted, reverted or newly versioned artifacts, another student or a
  // workspace that became usable: write the artifacts out and summarise again.
  const signature = artifactSignature(productState.artifacts, productState.workspace.currentStudentId);
  const refreshReady = refreshTarget !== null;
  const refreshWorkspaceId = refreshTarget?.workspaceId;
  const refreshStudentId = refreshTarget?.studentId;
  const refreshStudentName = refreshTarget?.studentName;
  useEffect(() => {
    if (!refreshReady) return undefined;
    refreshWorkspaceStatus(true);
    return () => {
      refreshGeneration.current += 1;
    };
  }, [refreshReady, signature, refreshWorkspaceId, refreshStudentId, refreshStudentName, refreshWorkspaceStatus]);

  const currentStudent = currentStudentRecord;
  const currentStudentId = productState.workspace.currentStudentId;
  const studentTasks = useMemo(
    () =>
      productState.tasks.filter(
        (task) => task.studentId === currentStudentId && !(task.skillId !== undefined && hiddenSkillIds.has(task.skillId)),
      ),
    [productState.tasks, currentStudentId],
  );
  const openTasks = useMemo(() => studentTasks.filter((task) => task.archivedAt === undefined), [studentTasks]);

  // A new current student (and the first display): back to the task view on the newest task.
  const firstOpenTask = openTasks[0];
  const firstTaskRef = useRef(firstOpenTask);
  firstTaskRef.current = firstOpenTask;
  useEffect(() => {
    setSelectedTaskId(null);
    setFreshTask(false);
    setPrimaryView("task");
    setComposerSkillId(composerSkillOfTask(firstTaskRef.current));
  }, [currentStudentId]);

  const selectedTask = useMemo(() => {
    if (freshTask) return undefined;
    const sorted = [...openTasks].sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
    return selectedTaskId === null ? sorted[0] : sorted.find((task) => task.id === selectedTaskId);
  }, [freshTask, openTasks, selectedTaskId]);

  const startNewTask = useCallback((skillId = "immediate-learning") => {
    setComposerSkillId(skillId);
    setInspectorOpen(false);
    setSelectedTaskId(null);
    setFreshTask(true);
    setPrimaryView("task");
  }, []);

  const openTask = useCallback(
    (taskId: string) => {
      const task = studentTasks.find((candidate) => candidate.id === taskId);
      if (task !== undefined) setComposerSkillId(composerSkillOfTask(task));
      setSelectedTaskId(taskId);
      setFreshTask(false);
      setPrimaryView("task");
    },
    [studentTasks],
  );

  const openAppearanceDialog = useCallback(() => {
    setAppearanceDraft(preferences.appearanceSettings);
    setAppearanceDialogOpen(true);
  }, [preferences.appearanceSettings]);

  return {
    desktopShell: shell,
    productState,
    productStateLoaded,
    persistenceStatus,
    persistenceError,
    platform,
    preferences,
    updatePreference,
    runStatus,
    primaryView,
    setPrimaryView,
    freshTask,
    selectedTask,
    composerSkillId,
    inspectorOpen,
    setInspectorOpen,
    appearanceDialogOpen,
    appearanceSettings: appearanceDraft ?? preferences.appearanceSettings,
    openAppearanceDialog,
    settingsDialogOpen,
    openSettingsDialog: () => setSettingsDialogOpen(true),
    globalSearchOpen,
    setGlobalSearchOpen,
    reminderClock,
    recoverableRuns,
    interruptedRunCount,
    supportComponent,
    supportComponentStatus,
    supportComponentError,
    notificationPermission,
    workspaceLocation,
    workspaceSetupOpen,
    workspaceSetupStatus,
    workspaceSetupError,
    directorySummaries,
    directoryStatus,
    directoryMessage,
    refreshWorkspaceStatus,
    currentStudent,
    studentTasks,
    openTasks,
    startNewTask,
    openTask,
    dispatchProductAction,
    importStatus: "idle" as const,
    artifactMutationStatus: "idle" as const,
    localFileCount: localFileCount(directorySummaries),
    libraryReady: workspaceUsable(workspaceLocation),
  };
}

export type AppController = ReturnType<typeof useAppController>;
