// The explicit context the controller's flows run over: the store they read
// and change, the reducer's dispatch, the back end, the page's storage and
// the page itself. The hooks create one per controller and hand it on.
import { createInitialLocalState, productStateReducer } from "@quorvellin/domain";
import type { ProductStateAction } from "@quorvellin/domain";
import { pageBackEnd } from "../infrastructure/nativeCommands";
import type { BackEnd } from "../infrastructure/nativeCommands";
import { detectPlatform } from "../platformGuidance";
import { initialControllerState } from "../store/controllerState";
import type { ControllerState } from "../store/controllerState";
import { createStore, setSlice } from "../store/store";
import type { Store } from "../store/store";
import { createMediaRefs } from "./mediaRefs";
import type { MediaRefs } from "./mediaRefs";
import { pageStorage, readPreferences } from "./preferences";
import type { KeyValueStorage, Preferences } from "./preferences";
import { previewWorkspaceLocation } from "./workspaceStatus";
import { fetchSkillDocument } from "@quorvellin/skills";
import type { SkillDocument } from "@quorvellin/skills";
import { resetComposerFields } from "./drafts";
import { startNewTask } from "./taskNavigation";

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
  // --- Search, drafts, branches, skill commands and setup ---
  conversation: ConversationServices;
  /** The cancellation handle of the current run ("停止生成" aborts it). */
  run: { abortController: AbortController | null };
  /** Composer draft bookkeeping: the key whose draft the composer holds, and whether its values just came from storage. */
  drafts: { scopeKey: string; justLoaded: boolean };
  /** Raised by every global search: an answer of an older one is discarded. */
  searches: { generation: number };
  randomUUID(): string;
  fetchSkillDocument(url: string): Promise<SkillDocument>;
  // --- end ---
  media: MediaRefs;
}

// --- Search, drafts, branches, skill commands and setup ---
export interface AuditEventInput {
  runId: string;
  eventType: string;
  outcome: string;
  relatedId?: string;
  detailIds: string[];
}

export interface ResetComposerOptions {
  preserveComposer?: boolean;
  preserveDraftContext?: boolean;
}

/**
 * What these flows use of the submission half of the controller: the
 * exchange written without a model, the audit trail, and the shared resets
 * and focus of the composer. The submission half supplies them.
 */
export interface ConversationServices {
  appendExchange(userText: string, reply: string): void;
  /** Sends without waiting; a failure is the service's to ignore. */
  recordAuditEvent(event: AuditEventInput): void;
  resetComposerFor(skillId: string, options?: ResetComposerOptions): void;
  startFreshTask(skillId: string): void;
  /** Focuses the composer on the next turn of the event loop. */
  focusComposer(): void;
}

function unwired(name: string): never {
  throw new Error(`${name} is not wired into this controller`);
}

/**
 * Until the submission half supplies its services: the composer's part of
 * the resets, no focus target, and no exchange or audit trail.
 */
function standInConversationServices(context: ControllerContext): ConversationServices {
  return {
    appendExchange: () => unwired("appendExchange"),
    recordAuditEvent: () => unwired("recordAuditEvent"),
    resetComposerFor: (skillId, options) => resetComposerFields(context, skillId, options),
    startFreshTask: (skillId) => {
      resetComposerFields(context, skillId);
      startNewTask(context, skillId);
    },
    focusComposer: () => undefined,
  };
}
// --- end ---

export function createControllerContext(
  backEnd: BackEnd = pageBackEnd,
  page: typeof globalThis = globalThis,
  storage: KeyValueStorage | undefined = pageStorage(),
): ControllerContext {
  const initialPreferences = readPreferences(storage);
  const store = createStore(
    initialControllerState({
      shell: backEnd.shell,
      product: createInitialLocalState(),
      preferences: initialPreferences,
      platform: detectPlatform(page.navigator?.userAgent ?? ""),
      workspaceLocation: backEnd.shell ? null : previewWorkspaceLocation,
    }),
  );
  const context: ControllerContext = {
    store,
    dispatch(action) {
      const current = store.getState().product;
      setSlice(store, "product", productStateReducer(current, action));
    },
    backEnd,
    storage,
    initialPreferences,
    page,
    now: () => Date.now(),
    workspaceRefreshes: { generation: 0 },
    // --- Search, drafts, branches, skill commands and setup ---
    conversation: undefined as unknown as ConversationServices,
    run: { abortController: null },
    drafts: { scopeKey: "", justLoaded: false },
    searches: { generation: 0 },
    randomUUID: () => page.crypto.randomUUID(),
    fetchSkillDocument,
    // --- end ---
    media: createMediaRefs(),
  };
  context.conversation = standInConversationServices(context);
  return context;
}
