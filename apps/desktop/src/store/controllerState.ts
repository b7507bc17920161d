// The controller's transient state, one slice per concern. The product
// state is one slice among them: it changes only through the reducer.
import type { Platform } from "@quorvellin/contracts";
import type { StudentGrade } from "@quorvellin/contracts";
import type { ProductState } from "@quorvellin/domain";
import type { SearchResult } from "../globalSearch";
import type { AppearanceSettings } from "../appearanceExperience";
import type { PersistenceStatus } from "../controller/persistence";
import type { Preferences } from "../controller/preferences";
import { initialMediaState } from "./mediaState";
import type { MediaState } from "./mediaState";
import type { DirectoryStatus, WorkspaceSetupStatus } from "../controller/workspaceStatus";
import type {
  RecoverableModelRun,
  SupportComponentStatus,
  WorkspaceDirectorySummary,
  WorkspaceLocationStatus,
} from "../infrastructure/nativeCommandTypes";

export type PrimaryView = "task" | "history" | "scheduled" | "skills" | "vocabulary" | "dashboard" | "workspace";
export type RunStatus = "idle" | "waiting" | "running" | "completed" | "failed" | "cancelled";
export type SupportComponentState = "idle" | "checking" | "ready" | "installing" | "failed";
/** Whether the page has its back end: the browser preview never had one; a lost one was refused or unreachable. */
export type Connection = "connected" | "preview" | "lost";
export type NotificationPermission = "idle" | "requesting" | "granted" | "denied";

export interface PersistenceSlice {
  /** The product state was loaded (always, outside the shell); saves start only then. */
  loaded: boolean;
  status: PersistenceStatus;
  error: string;
}

export interface NavigationSlice {
  primaryView: PrimaryView;
  /** A new task was asked for: the task view shows no task. */
  freshTask: boolean;
  selectedTaskId: string | null;
  composerSkillId: string;
  inspectorOpen: boolean;
}

export interface DialogSlice {
  appearanceDialogOpen: boolean;
  /** The appearance being tried in the dialog, shown in place of the saved one. */
  appearanceDraft: AppearanceSettings | null;
  settingsDialogOpen: boolean;
  globalSearchOpen: boolean;
}

export interface RecoverySlice {
  interruptedRunCount: number;
  recoverableRuns: RecoverableModelRun[];
}

export interface SupportComponentSlice {
  component: SupportComponentStatus | null;
  status: SupportComponentState;
  error: string;
}

export interface WorkspaceSlice {
  location: WorkspaceLocationStatus | null;
  setupOpen: boolean;
  setupStatus: WorkspaceSetupStatus;
  setupError: string;
  directorySummaries: WorkspaceDirectorySummary[];
  directoryStatus: DirectoryStatus;
  directoryMessage: string;
}

// --- Search, composer draft, setup drafts and run notice ---
export type GlobalSearchStatus = "idle" | "searching" | "ready" | "failed";

export interface GlobalSearchSlice {
  query: string;
  /** At most 50, best first. */
  results: SearchResult[];
  status: GlobalSearchStatus;
  error: string;
}

/** The composer's text and chosen expert (its skill is `navigation.composerSkillId`). */
export interface ComposerSlice {
  text: string;
  activeExpertId: string | null;
}

/** The fields of the workspace setup dialog. */
export interface SetupDraftSlice {
  studentName: string;
  studentGrade: StudentGrade;
  question: string;
}
// --- end ---

export interface ControllerState extends MediaState {
  connection: Connection;
  product: ProductState;
  persistence: PersistenceSlice;
  platform: Platform;
  preferences: Preferences;
  runStatus: RunStatus;
  navigation: NavigationSlice;
  dialogs: DialogSlice;
  /** When a scheduled reminder last fell due. */
  reminderClock: number;
  recovery: RecoverySlice;
  supportComponent: SupportComponentSlice;
  notificationPermission: NotificationPermission;
  workspace: WorkspaceSlice;
  // --- Search, composer draft, setup drafts and run notice ---
  globalSearch: GlobalSearchSlice;
  composer: ComposerSlice;
  setupDrafts: SetupDraftSlice;
  /** The failure or guidance line under the conversation. */
  runNotice: string;
  // --- end ---
}

export interface InitialControllerState {
  shell: boolean;
  product: ProductState;
  preferences: Preferences;
  platform: Platform;
  /** The workspace location before the back end answers (the preview's stand-in outside the shell). */
  workspaceLocation: WorkspaceLocationStatus | null;
}

export function initialControllerState(start: InitialControllerState): ControllerState {
  return {
    connection: start.shell ? "connected" : "preview",
    product: start.product,
    persistence: { loaded: !start.shell, status: "memory", error: "" },
    platform: start.platform,
    preferences: start.preferences,
    runStatus: start.preferences.pendingApproval === null ? "idle" : "waiting",
    navigation: {
      primaryView: "task",
      freshTask: false,
      selectedTaskId: null,
      composerSkillId: "immediate-learning",
      inspectorOpen: false,
    },
    dialogs: { appearanceDialogOpen: false, appearanceDraft: null, settingsDialogOpen: false, globalSearchOpen: false },
    reminderClock: 0,
    recovery: { interruptedRunCount: 0, recoverableRuns: [] },
    supportComponent: { component: null, status: "idle", error: "" },
    notificationPermission: "idle",
    ...initialMediaState(),
    workspace: {
      location: start.workspaceLocation,
      setupOpen: false,
      setupStatus: "idle",
      setupError: "",
      directorySummaries: [],
      directoryStatus: "idle",
      directoryMessage: "",
    },
    // --- Search, composer draft, setup drafts and run notice ---
    globalSearch: { query: "", results: [], status: "idle", error: "" },
    composer: { text: "", activeExpertId: null },
    setupDrafts: setupDraftsOf(start.product),
    runNotice: "",
    // --- end ---
  };
}

// --- Search, composer draft, setup drafts and run notice ---
/** The setup dialog's fields follow the current student ("孩子1" and "高中" without one). */
export function setupDraftsOf(product: ProductState): SetupDraftSlice {
  const student = product.workspace.students.find((candidate) => candidate.id === product.workspace.currentStudentId);
  return { studentName: student?.displayName ?? "孩子1", studentGrade: student?.grade ?? "高中", question: "" };
}
// --- end ---
