// The explicit context the controller's flows run over: the store they read
// and change, the reducer's dispatch, the back end, the page's storage and
// the page itself. Only types live here, so every flow may import them;
// `createControllerContext.ts` assembles one per controller.
import type { ModelConnection } from "@quorvellin/contracts";
import type { ProductState, ProductStateAction } from "@quorvellin/domain";
import type { PlannerRuntime, SkillDocument } from "@quorvellin/skills";
import type { BackEnd } from "../infrastructure/nativeCommands";
import type { KeyValueStorage, Preferences } from "../rules/settings/preferences";
import type { ControllerState, SteeringMessage } from "../store/controllerState";
import type { Store } from "../store/store";
import type { MediaRefs } from "./media/mediaRefs";
import type { SnapshotSaver } from "./workspace/persistence";

export interface ControllerContext {
  store: Store<ControllerState>;
  /** Applies one reducer action to the product state; a refused action throws here, to the caller, and changes nothing. */
  dispatch(action: ProductStateAction): void;
  backEnd: BackEnd;
  storage: KeyValueStorage | undefined;
  /** The preferences as read when the controller was created. */
  initialPreferences: Preferences;
  page: typeof globalThis;
  now(): number;
  /** Raised whenever a workspace refresh's inputs change or the controller goes away: refreshes begun before then report nothing. */
  workspaceRefreshes: { generation: number };
  /** Composer draft bookkeeping: the key whose draft the composer holds, and whether its values just came from storage. */
  drafts: { scopeKey: string; justLoaded: boolean };
  /** Raised by every global search: an answer of an older one is discarded. */
  searches: { generation: number };
  fetchSkillDocument(url: string): Promise<SkillDocument>;
  // ---- Submitting a request and the composer ----
  uuid(): string;
  /** Runs `task` on the next turn of the event loop, after this turn's changes. */
  nextTurn(task: () => void): void;
  /** The model router the planner and the runs call. */
  modelRegistry: PlannerRuntime;
  /** Flows of neighbouring concerns that submitting calls in its order. */
  services: SubmissionServices;
  session: SubmissionSession;
  media: MediaRefs;
  /** The autosave's queue while it exists: whole-state writes wait their turn in it. */
  productSaves: { saver: SnapshotSaver<ProductState> | undefined };
  /** The voice conversation as a run sees it; inert until the voice flows are bound. */
  runVoice: RunVoicePort;
  /** Told of every action `dispatch` applied. */
  dispatchWatchers: Set<(action: ProductStateAction) => void>;
}

/** What submitting a request calls of concerns built elsewhere; `submissionServices.ts` makes the controller's set. */
export interface SubmissionServices {
  /** Reads the text as the answer to an offered due scheduled task; true when that ended the submission. */
  answerScheduledTaskOffer(context: ControllerContext, text: string): Promise<boolean>;
  /** The model every run uses. */
  activeModel: ModelConnection;
}

export interface RunVoicePort {
  /** A run ended without a result: an active voice conversation ends with the run's failure text. */
  runFailed(): void;
  /** A result is ready: an active voice conversation reads it aloud and listens again. */
  replyReady(text: string): void;
}

/** Values held for the life of the controller that do not redraw anything. */
export interface SubmissionSession {
  runAbortController: AbortController | null;
  /** Steering handed to the running loop, the last 8. */
  steeringBuffer: SteeringMessage[];
  /** The request being carried over to a new student: its next submission is not asked about again. */
  replayedPrompt: string;
  /** The consent dialog was opened by itself once on this page. */
  consentPromptShown: boolean;
  /** The composer's text field, when drawn. */
  composerInput: { focus(): void } | null;
  /** The student the reactions last saw as current; undefined before the first display. */
  shownStudentId: string | undefined;
  /** The student a flow switched to together with its own task and run (resuming another student's run): the switch's resets keep them. */
  carriedSwitchStudentId: string | null;
  /** Start keys ("{runId}:{attempt}") executed in this process; never removed, so a key runs once. */
  runsExecuted: Set<string>;
  /** Once-per-page-life guards of the automations and family skills. */
  stageReviewChecked: Set<string>;
  schedulePromptsShown: Set<string>;
  scheduledRunsStarted: Set<string>;
  familySkillRunsDone: Set<string>;
  /** Runs a WeChat command submitted: their tools ask before every write, whatever the mode. */
  weixinRunIds: Set<string>;
  /** Task id → status in the previous product state, for task notifications; undefined before the first look. */
  previousTaskStatuses: Map<string, string> | undefined;
}

export type SubmissionContextParts = Pick<ControllerContext, "uuid" | "nextTurn" | "modelRegistry" | "services" | "now">;
