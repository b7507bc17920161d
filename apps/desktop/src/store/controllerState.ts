// The controller's transient state, one slice per concern. The product
// state is one slice among them: it changes only through the reducer.
import type { Platform } from "@quorvellin/contracts";
import type { ProductState } from "@quorvellin/domain";
import type { SearchResult } from "../rules/tasks/globalSearch";
import type { AppearanceSettings } from "../rules/settings/appearanceExperience";
import type { Preferences } from "../rules/settings/preferences";
import { initialMediaState } from "./mediaState";
import type { MediaState } from "./mediaState";
import type {
  RecoverableModelRun,
  SupportComponentStatus,
  WorkspaceDirectorySummary,
  WorkspaceLocationStatus,
} from "../infrastructure/nativeCommandTypes";
import type { ModelDataDisclosure, RunActivity, SkillPlan, StudentGrade } from "@quorvellin/contracts";
import type { AgentApprovalGrant } from "../rules/runs/agentApprovals";
import type { SpecialistAdvice } from "../rules/experts/specialistCollaboration";
import type { DueTaskCandidate } from "@quorvellin/skills";
import type { ImageAttachment, TextAttachment } from "../rules/media/evidenceAttachments";
import type { AnotherChildCandidate } from "../rules/tasks/taskContext";
import type { ExpertRoutingDecision } from "../rules/experts/expertOrchestration";

export type PrimaryView = "task" | "history" | "scheduled" | "skills" | "vocabulary" | "dashboard" | "workspace";
export type RunStatus = "idle" | "waiting" | "running" | "completed" | "failed" | "cancelled";
export type SupportComponentState = "idle" | "checking" | "ready" | "installing" | "failed";
/** Whether the page has its back end: the browser preview never had one; a lost one was refused or unreachable. */
export type Connection = "connected" | "preview" | "lost";
export type TaskFilter = "all" | "pending" | "finished" | "archived";
export type NotificationPermission = "idle" | "requesting" | "granted" | "denied";
export type PersistenceStatus = "memory" | "saving" | "saved" | "failed";
export type DirectoryStatus = "idle" | "refreshing" | "ready" | "failed";
export type WorkspaceSetupStatus = "idle" | "saving" | "failed";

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
  taskFilter: TaskFilter;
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

// ---- Search and setup drafts ----
export type GlobalSearchStatus = "idle" | "searching" | "ready" | "failed";

export interface GlobalSearchSlice {
  query: string;
  /** At most 50, best first. */
  results: SearchResult[];
  status: GlobalSearchStatus;
  error: string;
}

/** The fields of the workspace setup dialog. */
export interface SetupDraftSlice {
  studentName: string;
  studentGrade: StudentGrade;
  question: string;
}

// ---- Submitting a request, the composer and its queue ----

/** The run that submitting leaves for execution; all null (attempt 1) when there is none. */
export interface PreparedRun {
  plan: SkillPlan | null;
  expertRoute: ExpertRoutingDecision | null;
  taskId: string | null;
  attempt: number;
  upgradePlan: SkillPlan | null;
  disclosure: ModelDataDisclosure | null;
  /** The request it was planned from, until its start takes that request out of the composer. */
  sentRequest: SubmissionUnderWay | null;
}

export interface WorkContext {
  runId: string;
  taskSummary: string;
  subject: string;
  knowledgePoint: string;
  evidenceLabels: string[];
  capabilityLabels: string[];
  leadExpertName?: string;
  expertSelectionSource: ExpertRoutingDecision["source"];
  skillId: string;
  independentReview: boolean;
  startedAt: string;
}

export interface EvidenceOverride {
  textEvidence: TextAttachment[];
  imageEvidence: ImageAttachment[];
  messageAlreadyAppended?: boolean;
}

/** The request a submission is handling: the text and the attachment lists it took. */
export interface SubmissionUnderWay {
  text: string;
  evidence: EvidenceOverride;
}

export interface DeferredSubmission {
  studentId: string;
  prompt: string;
  autoConfirmTaskGoal?: boolean;
}

export interface RequestSlice {
  runNotice: string;
  answerText: string;
  runActivities: RunActivity[];
  workContext: WorkContext | null;
  preparedRun: PreparedRun;
  goalConfirmationTaskId: string | null;
  /** The request whose goal waits: the text and the attachment lists it was sent with. */
  goalConfirmationRequest: SubmissionUnderWay | null;
  consentDialogOpen: boolean;
  promptAwaitingConsent: { prompt: string; evidenceOverride?: EvidenceOverride } | null;
  anotherChildCandidate: AnotherChildCandidate | null;
  deferredSubmission: DeferredSubmission | null;
  /** Set from a submission's first step to its end, whatever the end: submissions go one at a time. */
  submissionUnderWay: SubmissionUnderWay | null;
  consultationStatus: ConsultationStatus;
  consultingExpertNames: string[];
  consultations: SpecialistAdvice[];
}

export type ConsultationStatus = "idle" | "consulting" | "partial" | "ready";

export interface SteeringMessage {
  id: string;
  content: string;
  createdAt: string;
}

export interface QueuedSupplement {
  id: string;
  content: string;
  textEvidence: TextAttachment[];
  imageEvidence: ImageAttachment[];
  delivery: "followup" | "interrupt";
  messageAlreadyAppended: boolean;
  createdAt: string;
  /** The student it was written for: it is sent only while that student is current. */
  studentId: string;
}

export interface ComposerSlice {
  composerText: string;
  activeExpertId: string | null;
  attachedTextEvidence: TextAttachment[];
  attachedImageEvidence: ImageAttachment[];
  pendingSteering: SteeringMessage[];
  queuedSupplements: QueuedSupplement[];
  supplementInFlight: boolean;
}

export const emptyPreparedRun: PreparedRun = {
  plan: null,
  expertRoute: null,
  taskId: null,
  attempt: 1,
  upgradePlan: null,
  disclosure: null,
  sentRequest: null,
};

export function initialRequestSlice(): RequestSlice {
  return {
    runNotice: "",
    answerText: "",
    runActivities: [],
    workContext: null,
    preparedRun: emptyPreparedRun,
    goalConfirmationTaskId: null,
    goalConfirmationRequest: null,
    consentDialogOpen: false,
    promptAwaitingConsent: null,
    anotherChildCandidate: null,
    deferredSubmission: null,
    submissionUnderWay: null,
    consultationStatus: "idle",
    consultingExpertNames: [],
    consultations: [],
  };
}

export function initialComposerSlice(): ComposerSlice {
  return {
    composerText: "",
    activeExpertId: null,
    attachedTextEvidence: [],
    attachedImageEvidence: [],
    pendingSteering: [],
    queuedSupplements: [],
    supplementInFlight: false,
  };
}

// ---- end of submitting ----

// ---- Runs, approvals and results ----

/** Approval bookkeeping; the pending request itself is a preference (it survives restarts). */
export interface ApprovalSlice {
  /** In memory only: the next execution's tool executor uses a matching grant instead of asking again. */
  approvalGrants: AgentApprovalGrant[];
  /** The plan, task and attempt of the execution that raised the request; null (attempt 1) after a restart. */
  approvalPlan: SkillPlan | null;
  approvalTaskId: string | null;
  approvalAttempt: number;
  approvalError: string;
}

export type ResultSaveStatus = "idle" | "saving" | "saved" | "failed";
export type ArtifactMutationStatus = "idle" | "running" | "failed";
export type ExportStatus = "idle" | "exporting" | "saved" | "failed";
export type LessonExportStatus = "idle" | "saving" | "saved" | "failed";

/** The completed result, its saving as an artifact, the shown version and the actions around it. */
export interface ResultSlice {
  resultReady: boolean;
  completedPlan: SkillPlan | null;
  resultSaveStatus: ResultSaveStatus;
  artifactMutationStatus: ArtifactMutationStatus;
  artifactMutationError: string;
  /** Null shows the latest version. */
  selectedArtifactId: string | null;
  revisionEditorOpen: boolean;
  revisionInstruction: string;
  revisionError: string;
  resultFeedbackStatus: "idle" | "helpful" | "not_solved";
  docxExportStatus: ExportStatus;
  docxExportMessage: string;
  copyStatus: "idle" | "copied" | "failed";
  technicalSummaryStatus: ExportStatus;
  lessonViewerOpen: boolean;
  lessonExportStatus: LessonExportStatus;
  lessonSavedPath: string;
  lessonExportError: string;
}

export interface AutomationSlice {
  /** A due scheduled task offered to the user in the conversation. */
  offeredScheduledTask: { key: string; candidate: DueTaskCandidate } | null;
  startedScheduleKey: string;
}

export function initialApprovalSlice(): ApprovalSlice {
  return { approvalGrants: [], approvalPlan: null, approvalTaskId: null, approvalAttempt: 1, approvalError: "" };
}

/** What turning to another task clears: the shown result, its save and acceptance, the version choice and the revision editor. */
export function resultOfNoTask() {
  return {
    resultReady: false,
    completedPlan: null,
    resultSaveStatus: "idle",
    artifactMutationStatus: "idle",
    artifactMutationError: "",
    selectedArtifactId: null,
    revisionEditorOpen: false,
    revisionInstruction: "",
    revisionError: "",
  } satisfies Partial<ResultSlice>;
}

export function initialResultSlice(): ResultSlice {
  return {
    ...resultOfNoTask(),
    resultFeedbackStatus: "idle",
    docxExportStatus: "idle",
    docxExportMessage: "",
    copyStatus: "idle",
    technicalSummaryStatus: "idle",
    lessonViewerOpen: false,
    lessonExportStatus: "idle",
    lessonSavedPath: "",
    lessonExportError: "",
  };
}

// ---- end of runs ----

// ---- Secondary views ----
export type ExpertCenterTab = "experts" | "saved" | "capabilities";

/** Where the family left the expert views; lives while the program runs, never stored. The history filter is `navigation.taskFilter`. */
export interface SecondarySlice {
  expertCenterTab: ExpertCenterTab;
  expertCategory: string;
  expertQuery: string;
}

export const initialSecondarySlice: SecondarySlice = {
  expertCenterTab: "experts",
  expertCategory: "全部",
  expertQuery: "",
};

export interface ControllerState extends MediaState {
  connection: Connection;
  product: ProductState;
  persistence: PersistenceSlice;
  /**
   * Whether the frame is drawn. In the shell it waits for what the first
   * frame shows, the product state and then the workspace location (or
   * either's failure), so the window paints its full frame once; it never
   * goes back.
   */
  frameReady: boolean;
  /** The page asked for the validation page hook and the back end agreed; the controller installs it once whole. */
  testHookAgreed: boolean;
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
  globalSearch: GlobalSearchSlice;
  setupDrafts: SetupDraftSlice;
  request: RequestSlice;
  composer: ComposerSlice;
  approval: ApprovalSlice;
  result: ResultSlice;
  automation: AutomationSlice;
  secondary: SecondarySlice;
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
    frameReady: !start.shell,
    testHookAgreed: false,
    platform: start.platform,
    preferences: start.preferences,
    runStatus: start.preferences.pendingApproval === null ? "idle" : "waiting",
    navigation: {
      primaryView: "task",
      freshTask: false,
      selectedTaskId: null,
      composerSkillId: "immediate-learning",
      inspectorOpen: false,
      taskFilter: "all",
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
    globalSearch: { query: "", results: [], status: "idle", error: "" },
    setupDrafts: setupDraftsOf(start.product),
    request: initialRequestSlice(),
    composer: initialComposerSlice(),
    approval: initialApprovalSlice(),
    result: initialResultSlice(),
    automation: { offeredScheduledTask: null, startedScheduleKey: "" },
    secondary: initialSecondarySlice,
  };
}

/** The setup dialog's fields follow the current student ("孩子1" and "高中" without one). */
export function setupDraftsOf(product: ProductState): SetupDraftSlice {
  const student = product.workspace.students.find((candidate) => candidate.id === product.workspace.currentStudentId);
  return { studentName: student?.displayName ?? "孩子1", studentGrade: student?.grade ?? "高中", question: "" };
}
