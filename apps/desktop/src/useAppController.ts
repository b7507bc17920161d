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
import type { RecoverableModelRun, SupportComponentStatus } from "./infrastructure/nativeCommandTypes";
import type { PrimaryView } from "./learningContainer";
import { createSnapshotSaver } from "./persistence";
import type { PersistenceStatus, SnapshotSaver } from "./persistence";
import { pageStorage, readPreferences, writeBackPreferences, writePreference } from "./preferences";
import type { PreferenceName, Preferences } from "./preferences";
import { installTestHook, testHookAllowed } from "./testHook";

export type RunStatus = "idle" | "waiting" | "running" | "completed" | "failed" | "cancelled";
export type SupportComponentState = "idle" | "checking" | "ready" | "installing" | "failed";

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

  useEffect(() => {
    let removeHook: (() => void) | undefined;
    const stop = startController(
      shell,
      { ...commands, listen },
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
        reminderDue: () => setReminderClock(Date.now()),
        writeBackPreferences: () => writeBackPreferences(storage, initialPreferences),
        registerListeners() {
          const onKey = (event: KeyboardEvent) => {
            if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "k") {
              event.preventDefault();
              setGlobalSearchOpen(true);
            }
          };
          globalThis.addEventListener("keydown", onKey);
          return () => globalThis.removeEventListener("keydown", onKey);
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
  }, [shell, storage, initialPreferences, dispatchProductAction]);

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
    });
  }, [shell, productStateLoaded]);

  const currentStudent = studentOf(productState);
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
    currentStudent,
    studentTasks,
    openTasks,
    startNewTask,
    openTask,
    dispatchProductAction,
    importStatus: "idle" as const,
    artifactMutationStatus: "idle" as const,
    localFileCount: 0,
    libraryReady: !shell,
  };
}

export type AppController = ReturnType<typeof useAppController>;
