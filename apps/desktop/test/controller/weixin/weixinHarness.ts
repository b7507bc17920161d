// A WeChat controller context over fakes: the in-memory iLink service, a
// memory storage, a credential store in a map and a host view tests change.
import { vi } from "vitest";
// The page loads the media cipher on the first encrypted download; loading it
// here keeps that load from outlasting the harness's settling.
import "../../../src/rules/weixin/weixinMediaCipher";
import { disconnectWeixin, emergencyStopWeixin, loadCurrentWeixinBinding } from "../../../src/controller/weixin/weixinBinding";
import { createWeixinContext, timerSleep } from "../../../src/controller/weixin/weixinContext";
import type { WeixinContext, WeixinHostView } from "../../../src/controller/weixin/weixinContext";
import { fakeIlink } from "../../support/weixin/fakeIlink";
import type { FakeIlink } from "../../support/weixin/fakeIlink";
import { saveWeixinBinding, weixinOwnerTokenKey } from "../../../src/rules/weixin/weixinRemoteControl";
import { memoryStorage } from "../../support/weixin/fakeWeixinFetch";
import { binding, scope } from "../../support/weixin/fixtures";

export interface Harness {
  context: WeixinContext;
  ilink: FakeIlink;
  storage: Storage;
  secrets: Map<string, string>;
  host: WeixinHostView;
  setHost(change: Partial<WeixinHostView>): void;
  aborted: number;
  audits: Array<{ relatedId: string; conversationId: string }>;
}

export function weixinHarness(): Harness {
  const ilink = fakeIlink();
  const storage = memoryStorage();
  const secrets = new Map<string, string>();
  const listeners = new Set<() => void>();
  const harness: Harness = {
    ilink,
    storage,
    secrets,
    host: {
      productLoaded: true,
      scope: { workspaceId: "workspace-1", studentId: "student-1" },
      conversationId: "conversation-1",
      pendingApproval: null,
    },
    setHost(change) {
      harness.host = { ...harness.host, ...change };
      for (const listener of [...listeners]) listener();
    },
    aborted: 0,
    audits: [],
    context: undefined as unknown as WeixinContext,
  };
  harness.context = createWeixinContext({
    shell: true,
    fetch: ilink.fetch,
    storage,
    secrets: {
      read: (key) => Promise.resolve(secrets.get(key) ?? null),
      write: (key, value) => Promise.resolve(void secrets.set(key, value)).then(() => null),
      remove: (key) => Promise.resolve(void secrets.delete(key)).then(() => null),
    },
    now: () => Date.now(),
    sleep: timerSleep,
    renderQrImage: (text) => Promise.resolve(`qr:${text}`),
    host: () => harness.host,
    subscribeHost(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    abortCurrentRun: () => {
      harness.aborted += 1;
    },
    auditIgnoredSender: (relatedId, _scope, conversationId) => {
      harness.audits.push({ relatedId, conversationId });
      return Promise.resolve();
    },
  });
  return harness;
}

// Taken before any test fakes the timers: digests finish on a real turn of the event loop.
const realImmediate = globalThis.setImmediate;

/** Lets every settled promise run its continuations. */
export async function settle(): Promise<void> {
  for (let round = 0; round < 20; round += 1) {
    await vi.advanceTimersByTimeAsync(0);
    await new Promise((resolve) => realImmediate(resolve));
  }
}

/** A harness under fake timers whose student's binding is stored, its token held and loaded. */
export async function boundWeixinHarness(): Promise<Harness> {
  vi.useFakeTimers({ now: new Date("2026-03-01T09:00:00.000Z") });
  const harness = weixinHarness();
  saveWeixinBinding(harness.storage, binding);
  harness.secrets.set(weixinOwnerTokenKey(scope), "bot-token");
  await loadCurrentWeixinBinding(harness.context);
  return harness;
}

/** Ways a command or a batch in hand stops belonging to the binding it came for. */
export const weixinInterruptions: Array<[string, (h: Harness) => unknown]> = [
  ["an emergency stop", (h) => emergencyStopWeixin(h.context)],
  ["a disconnect", (h) => disconnectWeixin(h.context)],
  [
    "a change of student",
    async (h) => {
      h.setHost({ scope: { ...scope, studentId: "student-2" } });
      await loadCurrentWeixinBinding(h.context);
    },
  ],
];
