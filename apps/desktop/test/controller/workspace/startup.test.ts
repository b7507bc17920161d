import { describe, expect, it, vi } from "vitest";
import { createInitialLocalState } from "@quorvellin/domain";
import type { ProductSnapshot } from "@quorvellin/domain";
import {
  beginAfterLoad,
  beginStartup,
  firstFrameWaitLimitMs,
  reminderDueEvent,
  startAfterLoad,
  startController,
} from "../../../src/controller/workspace/startup";
import type { AfterLoadCommands, AfterLoadReactions, StartupCommands, StartupReactions } from "../../../src/controller/workspace/startup";
import { notificationsPermitted } from "../../../src/controller/automations/notifications";
import { createSnapshotSaver } from "../../../src/controller/workspace/persistence";
import type { PersistenceReport } from "../../../src/controller/workspace/persistence";
import { persistenceStatusText } from "../../../src/views/impactPanel/persistenceStatusText";
import { fakeContext } from "../fakeContext";

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

const inShell = { shell: true, taskNotificationsEnabled: false };
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

/** Commands that log their calls and answer when the test says so. */
function fakeShell() {
  const log: string[] = [];
  const answers = {
    ready: deferred<unknown>(),
    platform: deferred<{ platform: string }>(),
    permitted: deferred<boolean>(),
    listen: deferred<() => void>(),
    load: deferred<ProductSnapshot | null>(),
  };
  const commands: StartupCommands = {
    markFrontendReady: () => (log.push("mark_frontend_ready"), answers.ready.promise),
    readPlatformStatus: () => (log.push("platform_status"), answers.platform.promise),
    notificationsPermitted: () => (log.push("notifications permitted?"), answers.permitted.promise),
    listen: (event) => (log.push(`listen ${event}`), answers.listen.promise),
    loadProductState: () => (log.push("load_product_state"), answers.load.promise),
  };
  const reactions: StartupReactions = {
    frontendReady: (answer) => log.push(`ready ${String(answer)}`),
    platformKnown: (platform) => log.push(`platform ${platform}`),
    notificationsPermitted: (permitted) => log.push(`notifications permitted ${permitted}`),
    reminderDue: () => log.push("reminder due"),
    writeBackPreferences: () => log.push("preferences written"),
    registerListeners: (shell) => (log.push(`listeners shell=${shell}`), () => log.push("listeners released")),
    loaded: (snapshot) => log.push(`loaded ${snapshot === null ? "null" : snapshot.workspace.id}`),
    loadFailed: (text) => log.push(`load failed ${text}`),
  };
  return { log, answers, commands, reactions };
}

describe("start-up", () => {
  it("issues its steps in order without waiting for any answer", () => {
    const shell = fakeShell();
    startController(inShell, shell.commands, shell.reactions);
    expect(shell.log).toEqual([
      "mark_frontend_ready",
      "platform_status",
      `listen ${reminderDueEvent}`,
      "preferences written",
      "listeners shell=true",
      "load_product_state",
    ]);
  });

  it("with notifications on asks, without prompting, whether they are permitted, right after the platform", () => {
    const shell = fakeShell();
    startController({ shell: true, taskNotificationsEnabled: true }, shell.commands, shell.reactions);
    expect(shell.log.slice(0, 4)).toEqual([
      "mark_frontend_ready",
      "platform_status",
      "notifications permitted?",
      `listen ${reminderDueEvent}`,
    ]);
  });

  it.each([
    ["permitted", (answer: Deferred<boolean>) => answer.resolve(true), true],
    ["not permitted", (answer: Deferred<boolean>) => answer.resolve(false), false],
    ["a failing question", (answer: Deferred<boolean>) => answer.reject("no notification service"), false],
  ] as const)("%s gives permitted=%s", async (_case, answer, permitted) => {
    const shell = fakeShell();
    startController({ shell: true, taskNotificationsEnabled: true }, shell.commands, shell.reactions);
    answer(shell.answers.permitted);
    await settle();
    expect(shell.log.filter((line) => line.startsWith("notifications permitted "))).toEqual([
      `notifications permitted ${permitted}`,
    ]);
  });

  it.each([
    ["granted", "denied", false, true],
    ["denied", "granted", false, false],
    ["default", "granted", true, true],
    ["default", "denied", true, false],
    [undefined, "granted", true, true],
  ] as const)(
    "the page's decision %s before the shell's %s (shell asked: %s) permits: %s",
    async (page, shellAnswer, asked, permitted) => {
      const questions: string[] = [];
      const read = () => (questions.push("asked"), Promise.resolve(shellAnswer));
      expect(await notificationsPermitted(read, page)).toBe(permitted);
      expect(questions.length > 0).toBe(asked);
    },
  );

  it("hands on answers, ignores failures of the readiness mark, the platform and the subscription", async () => {
    const shell = fakeShell();
    startController(inShell, shell.commands, shell.reactions);
    shell.log.length = 0;
    shell.answers.ready.reject("no data directory");
    shell.answers.platform.reject("broken");
    shell.answers.listen.reject("no events");
    shell.answers.load.resolve(null);
    await settle();
    expect(shell.log).toEqual(["loaded null"]);
  });

  it("reports a failed load with its text", async () => {
    const shell = fakeShell();
    startController(inShell, shell.commands, shell.reactions);
    shell.answers.load.reject("database is locked");
    await settle();
    expect(shell.log.at(-1)).toBe("load failed database is locked");
  });

  it("in the browser preview only writes the preferences and listens to the keyboard", () => {
    const shell = fakeShell();
    startController({ shell: false, taskNotificationsEnabled: true }, shell.commands, shell.reactions);
    expect(shell.log).toEqual(["preferences written", "listeners shell=false"]);
  });

  it("drops answers that arrive after it went away and releases a late subscription at once", async () => {
    const shell = fakeShell();
    const stop = startController({ shell: true, taskNotificationsEnabled: true }, shell.commands, shell.reactions);
    stop();
    shell.log.length = 0;
    shell.answers.ready.resolve(true);
    shell.answers.permitted.resolve(false);
    shell.answers.platform.resolve({ platform: "macos" });
    shell.answers.load.resolve(createInitialLocalState());
    shell.answers.listen.resolve(() => shell.log.push("unlistened"));
    await settle();
    expect(shell.log).toEqual(["unlistened"]);
  });
});

describe("after the load", () => {
  function fakeAfterLoad() {
    const log: string[] = [];
    const location = deferred<Awaited<ReturnType<AfterLoadCommands["readWorkspaceLocationStatus"]>>>();
    const commands: AfterLoadCommands = {
      readRecoverySummary: () => (log.push("recovery_summary"), Promise.reject("no ledger")),
      readOfficialSupportComponentStatus: (id) => (
        log.push("official_support_component_status"), Promise.reject(`missing ${id}`)
      ),
      readWorkspaceLocationStatus: () => (log.push("workspace_location_status"), location.promise),
    };
    const reactions: AfterLoadReactions = {
      recovery: (count, runs) => log.push(`recovery ${count} ${runs.length}`),
      supportComponentChecking: () => log.push("checking"),
      supportComponent: () => log.push("component"),
      supportComponentFailed: (text) => log.push(`component failed ${text}`),
      workspaceLocation: (status) => log.push(`location ${status.configured} ${status.available}`),
      workspaceLocationFailed: (text) => log.push(`location failed ${text}`),
    };
    return { log, location, commands, reactions };
  }

  it("asks for recovery, the support component and then the workspace location, each failure with its own outcome", async () => {
    const after = fakeAfterLoad();
    startAfterLoad(after.commands, after.reactions);
    expect(after.log).toEqual([
      "recovery_summary",
      "checking",
      "official_support_component_status",
      "workspace_location_status",
    ]);
    after.log.length = 0;
    after.location.resolve({ configured: false, available: false, recommendedRoot: "/r", recommendationReason: "x" });
    await settle();
    expect(after.log).toEqual([
      "recovery 0 0",
      "component failed missing learning-methods-core",
      "location false false",
    ]);
  });

  it.each([
    ["its own text for the back end's", "permission denied", "资料库状态读取失败"],
    ["its own text when the failure carries none", "", "资料库状态读取失败"],
    ["the page's own message", new Error("页面检查未通过"), "页面检查未通过"],
  ])("a failing location query shows %s", async (_case, reason, shown) => {
    const after = fakeAfterLoad();
    startAfterLoad(after.commands, after.reactions);
    after.location.reject(reason);
    await settle();
    expect(after.log.at(-1)).toBe(`location failed ${shown}`);
  });

  it("drops every answer once the controller went away", async () => {
    const after = fakeAfterLoad();
    const stop = startAfterLoad(after.commands, after.reactions);
    stop();
    after.log.length = 0;
    after.location.resolve({ configured: true, available: true, recommendedRoot: "/r", recommendationReason: "x" });
    await settle();
    expect(after.log).toEqual([]);
  });
});

describe("autosave", () => {
  function recordingBackend() {
    const calls: { snapshot: number; answer: Deferred<null> }[] = [];
    const stored: number[] = [];
    const persist = (snapshot: number) => {
      const answer = deferred<null>();
      calls.push({ snapshot, answer });
      return answer.promise.then((value) => {
        stored.push(snapshot);
        return value;
      });
    };
    return { calls, stored, persist };
  }

  it("keeps one save in flight; the newest waiting snapshot replaces older ones and is stored last", async () => {
    const backend = recordingBackend();
    const reports: PersistenceReport[] = [];
    const saver = createSnapshotSaver(backend.persist, (report) => reports.push(report));
    for (let state = 1; state <= 10; state += 1) saver.save(state);
    expect(backend.calls.map((call) => call.snapshot)).toEqual([1]);
    backend.calls[0]?.answer.resolve(null);
    await settle();
    expect(backend.calls.map((call) => call.snapshot)).toEqual([1, 10]);
    // The first answer is not the newest: it reports nothing.
    expect(reports.every((report) => report.status === "saving")).toBe(true);
    backend.calls[1]?.answer.resolve(null);
    await settle();
    expect(backend.stored).toEqual([1, 10]);
    expect(reports.at(-1)).toEqual({ status: "saved", error: "" });
  });

  it("reports only the newest call: a late failure of an older save changes nothing", async () => {
    const backend = recordingBackend();
    const reports: PersistenceReport[] = [];
    const saver = createSnapshotSaver(backend.persist, (report) => reports.push(report));
    saver.save(1);
    saver.save(2);
    backend.calls[0]?.answer.reject("disk full");
    await settle();
    expect(reports.map((report) => report.status)).toEqual(["saving", "saving"]);
    backend.calls[1]?.answer.reject("disk full");
    await settle();
    expect(reports.at(-1)).toEqual({ status: "failed", error: "disk full" });
    // A failed save is not retried by itself; the next change saves again.
    expect(backend.calls).toHaveLength(2);
    saver.save(3);
    expect(backend.calls).toHaveLength(3);
  });

  it("stops reporting once disposed but still writes what was asked for", async () => {
    const backend = recordingBackend();
    const reports: PersistenceReport[] = [];
    const saver = createSnapshotSaver(backend.persist, (report) => reports.push(report));
    saver.save(1);
    saver.save(2);
    saver.dispose();
    backend.calls[0]?.answer.resolve(null);
    await settle();
    backend.calls[1]?.answer.resolve(null);
    await settle();
    expect(backend.stored).toEqual([1, 2]);
    expect(reports.map((report) => report.status)).toEqual(["saving", "saving"]);
  });

  it.each([
    ["answers a newer snapshot: it is stored in place of the waiting one", 9, [1, 9]],
    ["answers nothing: the waiting snapshot is stored", undefined, [1, 2]],
  ])("a hold waits for the write in flight, keeps saves waiting until it ends, and %s", async (_case, answer, stored) => {
    const backend = recordingBackend();
    const saver = createSnapshotSaver(backend.persist, () => undefined);
    saver.save(1);
    const order: string[] = [];
    const held = saver.hold(async () => {
      order.push("held");
      saver.save(2);
      await settle();
      expect(backend.calls).toHaveLength(1);
      return answer;
    });
    await settle();
    expect(order).toEqual([]);
    backend.calls[0]?.answer.resolve(null);
    await held;
    backend.calls[1]?.answer.resolve(null);
    await saver.idle();
    expect(order).toEqual(["held"]);
    expect(backend.stored).toEqual(stored);
  });

  it.each([
    ["saved", "", "本地数据库已同步"],
    ["saving", "", "正在保存到本地"],
    ["failed", "disk full", "本地数据不可用：disk full"],
    ["failed", "", "本地数据不可用：未知错误"],
    ["memory", "", "浏览器预览不写入本地数据库"],
  ] as const)("status %s with error %j reads %s", (status, error, text) => {
    expect(persistenceStatusText(status, error)).toBe(text);
  });
});

describe("the first frame in the shell", () => {
  const location = { configured: false, available: false, recommendedRoot: "/r", recommendationReason: "x" };
  const never = () => new Promise<never>(() => undefined);

  it.each([
    ["once the location answers after a load", null, () => Promise.resolve(location), true],
    ["once the location fails after a load", null, () => Promise.reject("permission denied"), true],
    ["once the load fails", "database locked", never, true],
    ["not while the location is unanswered", null, never, false],
  ])("is drawn %s", async (_case, loadFailure, locationAnswer, drawn) => {
    const context = fakeContext({
      markFrontendReady: never,
      readPlatformStatus: never,
      loadProductState: () => (loadFailure === null ? Promise.resolve(null) : Promise.reject(loadFailure)),
      readRecoverySummary: never,
      readOfficialSupportComponentStatus: never,
      readWorkspaceLocationStatus: locationAnswer,
    });
    context.page = new EventTarget() as typeof globalThis;
    const stop = beginStartup(context);
    expect(context.store.getState().frameReady).toBe(false);
    await settle();
    const stopAfterLoad = context.store.getState().persistence.loaded ? beginAfterLoad(context) : () => undefined;
    await settle();
    expect(context.store.getState().frameReady).toBe(drawn);
    stopAfterLoad();
    stop();
  });

  it("is drawn once the wait ends when a read hangs", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const context = fakeContext({ markFrontendReady: never, readPlatformStatus: never, loadProductState: never });
      context.page = new EventTarget() as typeof globalThis;
      const stop = beginStartup(context);
      vi.advanceTimersByTime(firstFrameWaitLimitMs - 1);
      expect(context.store.getState().frameReady).toBe(false);
      vi.advanceTimersByTime(1);
      expect(context.store.getState().frameReady).toBe(true);
      stop();
    } finally {
      vi.useRealTimers();
    }
  });

  it("is drawn at once outside the shell", () => {
    expect(fakeContext({}, { shell: false }).store.getState().frameReady).toBe(true);
  });
});
