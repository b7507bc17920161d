import { describe, expect, it } from "vitest";
import type { ScheduledTaskRecord, TaskStatus } from "@quorvellin/contracts";
import { maxReminderLeadMs } from "../../../src/rules/reminders/reminderScheduler";
import {
  disableTaskNotifications,
  enableTaskNotifications,
  reminderTickMs,
  startReminderTick,
  syncReminders,
  watchTaskStatuses,
} from "../../../src/controller/automations/reminders";
import { updatePreference } from "../../../src/controller/settings/updatePreference";
import { patchSlice, setSlice } from "../../../src/store/store";
import type { ControllerContext } from "../../../src/controller/context";
import { controllerFixture } from "../controllerFixture";
import type { FixtureOptions } from "../controllerFixture";
import { baseState, createdAt, studentId, task, workspaceId } from "../../support/records";

const now = Date.parse("2026-12-14T08:00:00.000Z");

function scheduled(id: string, dueAt: string): ScheduledTaskRecord {
  return {
    id,
    workspaceId,
    studentId,
    origin: "user",
    instruction: "复习错题本",
    schedule: { kind: "once", expression: "今晚", timezone: "Asia/Shanghai" },
    status: "active",
    dueAt,
    createdAt,
    updatedAt: createdAt,
  };
}

function setup(options: FixtureOptions & { notifications?: boolean } = {}) {
  const fixture = controllerFixture(options);
  fixture.context.now = () => now;
  updatePreference(fixture.context, "taskNotificationsEnabled", options.notifications ?? true);
  return fixture;
}

const called = (calls: { name: string; args: unknown }[], name: string) =>
  calls.filter((call) => call.name === name).map((call) => call.args);

describe("reminder synchronisation", () => {
  it.each([
    ["on and granted", true, "granted", true],
    ["on but not yet permitted", true, "idle", false],
    ["off", false, "granted", false],
  ] as const)("sends the whole list, enabled only with notifications %s", async (_case, on, permission, enabled) => {
    const { context, calls } = setup({ notifications: on });
    setSlice(context.store, "notificationPermission", permission);
    const far = new Date(now + maxReminderLeadMs + 60_000).toISOString();
    context.dispatch({
      type: "stateLoaded",
      state: { ...baseState(), scheduledTasks: [scheduled("near", "2026-12-14T09:00:00.000Z"), scheduled("far", far)] },
    });
    await syncReminders(context);
    const [sent] = called(calls, "sync_scheduled_reminders") as { request: { enabled: boolean; reminders: { taskId: string }[] } }[];
    expect(sent?.request.enabled).toBe(enabled);
    // One schedule too far ahead would make the native side refuse the whole list.
    expect(sent?.request.reminders.map((item) => item.taskId)).toEqual(["near"]);
  });

  it("sends nothing before the load or in the preview, and ignores a refusal", async () => {
    const waiting = setup();
    patchSlice(waiting.context.store, "persistence", { loaded: false });
    await syncReminders(waiting.context);
    const preview = setup({ shell: false });
    await syncReminders(preview.context);
    expect([...waiting.calls, ...preview.calls].map((call) => call.name)).not.toContain("sync_scheduled_reminders");

    const refused = setup({ commands: { sync_scheduled_reminders: () => Promise.reject(new Error("too many reminders")) } });
    await expect(syncReminders(refused.context)).resolves.toBeUndefined();
  });
});

describe("task notifications", () => {
  const inFront = (context: ControllerContext, visible: boolean, focused: boolean) => {
    const document = { visibilityState: visible ? "visible" : "hidden", hasFocus: () => focused };
    context.page = { ...globalThis, document } as unknown as typeof globalThis;
  };
  const withTasks = (context: ControllerContext, statuses: Record<string, TaskStatus>) => {
    const tasks = Object.entries(statuses).map(([title, status]) => task(title, { id: title, status }));
    context.dispatch({ type: "stateLoaded", state: { ...baseState(), tasks } });
    watchTaskStatuses(context);
  };

  it.each([
    ["hidden", false, false, true, true],
    ["visible but not focused", true, false, true, true],
    ["visible and focused", true, true, true, false],
    ["hidden with notifications off", false, false, false, false],
  ])("window %s", async (_case, visible, focused, on, shown) => {
    const { context, calls } = setup({ notifications: on, commands: { "host.notification.permission": () => "granted" } });
    inFront(context, visible, focused);
    withTasks(context, { 阶段复盘检查: "running" });
    withTasks(context, { 阶段复盘检查: "completed", 新任务: "completed" });
    await new Promise((resolve) => setTimeout(resolve, 0));
    // Only the task whose status changed; the first look and new tasks are only the baseline.
    expect(called(calls, "host.notification.show")).toEqual(
      shown ? [{ title: "已完成 · 阶段复盘检查", body: "本次任务已经完成，可以继续使用或调整成果。" }] : [],
    );
  });

  it("shows nothing when the shell does not permit notifications", async () => {
    const { context, calls } = setup({ commands: { "host.notification.permission": () => "denied" } });
    inFront(context, false, false);
    withTasks(context, { 作业: "running" });
    withTasks(context, { 作业: "failed" });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(called(calls, "host.notification.show")).toEqual([]);
  });
});

describe("the notification switch", () => {
  it.each([
    ["the shell permits", () => "granted", "granted", true],
    ["the shell refuses", () => "denied", "denied", false],
    ["the question fails", () => Promise.reject(new Error("no bus")), "denied", false],
  ])("turned on when %s", async (_case, answer, permission, enabled) => {
    const { context, storage } = setup({ notifications: false, commands: { "host.notification.permission": answer } });
    await enableTaskNotifications(context);
    expect(context.store.getState().notificationPermission).toBe(permission);
    expect(context.store.getState().preferences.taskNotificationsEnabled).toBe(enabled);
    expect(storage.getItem("quorvellin:task-notifications-v1")).toBe(enabled ? "enabled" : "disabled");
  });

  it("turned off returns to the idle permission", async () => {
    const { context } = setup({ commands: { "host.notification.permission": () => "granted" } });
    await enableTaskNotifications(context);
    disableTaskNotifications(context);
    expect(context.store.getState().notificationPermission).toBe("idle");
    expect(context.store.getState().preferences.taskNotificationsEnabled).toBe(false);
  });
});

describe("the reminder clock", () => {
  it("moves every minute and on every change of visibility, until stopped", () => {
    const { context } = setup();
    const timers = new Map<number, () => void>();
    const listeners = new Map<string, () => void>();
    context.page = {
      setInterval: (tick: () => void, ms: number) => (timers.set(ms, tick), 7),
      clearInterval: (id: number) => id === 7 && timers.clear(),
      document: {
        addEventListener: (type: string, listener: () => void) => listeners.set(type, listener),
        removeEventListener: (type: string) => listeners.delete(type),
      },
    } as unknown as typeof globalThis;
    let clock = now;
    context.now = () => clock;
    const stop = startReminderTick(context);
    clock += reminderTickMs;
    timers.get(reminderTickMs)?.();
    expect(context.store.getState().reminderClock).toBe(now + reminderTickMs);
    clock += 5;
    listeners.get("visibilitychange")?.();
    expect(context.store.getState().reminderClock).toBe(now + reminderTickMs + 5);
    stop();
    expect([timers.size, listeners.size]).toEqual([0, 0]);
  });
});
