// The WeChat bridge's part of the controller: its state, the values that do
// not redraw the views, and the services it reaches the outside through. The
// flows in weixinBinding.ts and weixinMessageLoop.ts run over this context;
// tests hand in fakes for every service.
import type { SecretStore } from "../../infrastructure/nativeCommands";
import { createStore } from "../../store/store";
import type { Store } from "../../store/store";
import type {
  WeixinApprovalRequest,
  WeixinConfirmChallenge,
  WeixinFetch,
  WeixinQrSession,
  WeixinRemoteBinding,
  WeixinRemoteCommand,
  WeixinRemoteDecision,
  WeixinScope,
  WeixinStatus,
  WeixinStorage,
} from "../../rules/weixin/weixinRemoteControl";

export type WeixinMediaStatus = "idle" | "downloading" | "importing" | "transcribing";

export interface WeixinState {
  weixinBinding: WeixinRemoteBinding | null;
  weixinQrSession: WeixinQrSession | null;
  weixinQrImage: string;
  weixinVerifyCode: string;
  weixinStatus: WeixinStatus;
  weixinError: string;
  weixinCommandQueue: WeixinRemoteCommand[];
  activeWeixinCommand: WeixinRemoteCommand | null;
  weixinMediaStatus: WeixinMediaStatus;
  weixinChallenge: WeixinConfirmChallenge | null;
  weixinDecision: WeixinRemoteDecision | null;
}

export const initialWeixinState: WeixinState = {
  weixinBinding: null,
  weixinQrSession: null,
  weixinQrImage: "",
  weixinVerifyCode: "",
  weixinStatus: "idle",
  weixinError: "",
  weixinCommandQueue: [],
  activeWeixinCommand: null,
  weixinMediaStatus: "idle",
  weixinChallenge: null,
  weixinDecision: null,
};

/** What the bridge reads of the rest of the controller. */
export interface WeixinHostView {
  productLoaded: boolean;
  scope: WeixinScope | null;
  /** The student's conversation, the run id of the audit events of foreign senders. */
  conversationId: string | null;
  pendingApproval: WeixinApprovalRequest | null;
}

export interface WeixinServices {
  shell: boolean;
  fetch: WeixinFetch;
  storage: WeixinStorage | undefined;
  secrets: SecretStore;
  now(): number;
  /** Waits, answering early (without failing) when the signal fires. */
  sleep(milliseconds: number, signal?: AbortSignal): Promise<void>;
  renderQrImage(text: string): Promise<string>;
  host(): WeixinHostView;
  /** Calls the listener whenever what `host` answers may have changed; answers the release. */
  subscribeHost(listener: () => void): () => void;
  /** Aborts whichever run runs, also one started at the computer. */
  abortCurrentRun(): void;
  auditIgnoredSender(relatedId: string, scope: WeixinScope, conversationId: string): Promise<void>;
}

export interface WeixinContext {
  store: Store<WeixinState>;
  services: WeixinServices;
  /** Values the views never draw. */
  refs: {
    weixinToken: string;
    weixinConnectGeneration: number;
    weixinReplyInFlight: boolean;
    /** A decision from the chat is being applied to the pending approval. */
    weixinDecisionInFlight: boolean;
    weixinApprovalSentId: string;
    /** A skill chat command from the chat waiting behind its code challenge: its text and the command that sent it. */
    weixinSkillApproval: { request: WeixinApprovalRequest; command: WeixinRemoteCommand; text: string } | null;
  };
}

export function createWeixinContext(services: WeixinServices): WeixinContext {
  return {
    store: createStore(initialWeixinState),
    services,
    refs: {
      weixinToken: "",
      weixinConnectGeneration: 0,
      weixinReplyInFlight: false,
      weixinDecisionInFlight: false,
      weixinApprovalSentId: "",
      weixinSkillApproval: null,
    },
  };
}

export function patchWeixin(context: WeixinContext, patch: Partial<WeixinState>): void {
  context.store.update((state) => {
    const names = Object.keys(patch) as (keyof WeixinState)[];
    return names.some((name) => !Object.is(state[name], patch[name])) ? { ...state, ...patch } : state;
  });
}

/** A sleep over the page's timers; fake timers drive it in tests. */
export function timerSleep(milliseconds: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal?.aborted) {
      resolve();
      return;
    }
    const timer = setTimeout(done, milliseconds);
    function done() {
      clearTimeout(timer);
      signal?.removeEventListener("abort", done);
      resolve();
    }
    signal?.addEventListener("abort", done, { once: true });
  });
}

/**
 * Runs `run` whenever the inputs `select` picks change and `ready` holds,
 * aborting the run begun for the previous inputs first. Answers the stop.
 */
export function watchWeixin<T extends readonly unknown[]>(
  context: WeixinContext,
  select: () => T,
  ready: (inputs: T) => boolean,
  run: (inputs: T, signal: AbortSignal) => Promise<void>,
): () => void {
  let inputs: T | null = null;
  let running: AbortController | null = null;
  const check = () => {
    const next = select();
    if (inputs !== null && next.length === inputs.length && next.every((value, index) => Object.is(value, inputs?.[index]))) {
      return;
    }
    inputs = next;
    running?.abort();
    running = null;
    if (!ready(next)) return;
    const controller = new AbortController();
    running = controller;
    void run(next, controller.signal).catch(() => undefined);
  };
  const releaseStore = context.store.subscribe(check);
  const releaseHost = context.services.subscribeHost(check);
  check();
  return () => {
    releaseStore();
    releaseHost();
    running?.abort();
  };
}

/**
 * The pending approval when it belongs to the current workspace and student:
 * the only one a command from the chat waits for or may be asked about.
 * Another student's waits for the family at the computer.
 */
export function weixinCurrentApproval(context: WeixinContext): WeixinApprovalRequest | null {
  const { pendingApproval, scope } = context.services.host();
  return pendingApproval !== null &&
    scope !== null &&
    pendingApproval.workspaceId === scope.workspaceId &&
    pendingApproval.studentId === scope.studentId
    ? pendingApproval
    : null;
}

/** The approval a code from the chat answers: the current student's pending one, else a waiting skill command's. */
export function weixinPendingApproval(context: WeixinContext): WeixinApprovalRequest | null {
  return weixinCurrentApproval(context) ?? context.refs.weixinSkillApproval?.request ?? null;
}
