import { describe, expect, it } from "vitest";
import type { ScheduledTaskRecord } from "@quorvellin/contracts";
import { defaultReminderPreferences } from "../../../src/rules/settings/preferences";
import {
  applyReminderAction,
  buildScheduledReminders,
  clockMinutes,
  compactText,
  maxReminderLeadMs,
  nextRecurringDueAt,
  reminderDeliveryTime,
  reminderSyncRequest,
} from "../../../src/rules/reminders/reminderScheduler";

// Local times, so the cases hold in any time zone.
const at = (day: number, hours: number, minutes = 0) => new Date(2026, 2, day, hours, minutes).getTime();
const prefs = (extra: Partial<typeof defaultReminderPreferences> = {}) => ({ ...defaultReminderPreferences, ...extra });
const iso = (instant: number) => new Date(instant).toISOString();

describe("reminderDeliveryTime", () => {
  it.each([
    ["23:30 in the default quiet hours → 07:00 next day", at(10, 23, 30), at(10, 12), prefs(), at(11, 7)],
    ["05:00 → 07:00 the same morning", at(11, 5), at(10, 12), prefs(), at(11, 7)],
    ["21:59 is outside", at(10, 21, 59), at(10, 12), prefs(), at(10, 21, 59)],
    ["22:00 is inside", at(10, 22), at(10, 12), prefs(), at(11, 7)],
    ["07:00 is outside", at(11, 7), at(10, 12), prefs(), at(11, 7)],
    ["quiet hours off", at(10, 23, 30), at(10, 12), prefs({ quietHoursEnabled: false }), at(10, 23, 30)],
    ["13:20 in 13:00–14:00 → 14:00", at(10, 13, 20), at(10, 8), prefs({ quietStart: "13:00", quietEnd: "14:00" }), at(10, 14)],
    ["14:00 in 13:00–14:00 stays", at(10, 14), at(10, 8), prefs({ quietStart: "13:00", quietEnd: "14:00" }), at(10, 14)],
    ["equal bounds mean none", at(10, 13, 20), at(10, 8), prefs({ quietStart: "13:00", quietEnd: "13:00" }), at(10, 13, 20)],
    ["an invalid bound means none", at(10, 23, 30), at(10, 8), prefs({ quietStart: "24:00" }), at(10, 23, 30)],
    ["overdue: delivered at once", at(9, 15), at(10, 16, 5), prefs(), at(10, 16, 5)],
    ["overdue inside quiet hours: at their end", at(9, 15), at(10, 23, 10), prefs(), at(11, 7)],
  ])("%s", (_case, due, now, preferences, expected) => {
    expect(reminderDeliveryTime(due, now, preferences)).toBe(expected);
  });
});

describe("clockMinutes and compactText", () => {
  it.each([
    ["07:00", 420],
    ["23:59", 1439],
    ["24:00", null],
    ["7:00", null],
    ["07:60", null],
    ["07:00 ", null],
  ])("clock %j is %j", (text, minutes) => {
    expect(clockMinutes(text)).toBe(minutes);
  });

  it.each([
    ["  复习\n\t错题  ", 30, "复习 错题"],
    ["一".repeat(40), 30, `${"一".repeat(29)}…`],
    ["一".repeat(30), 30, "一".repeat(30)],
  ])("compacts %j to %i", (text, max, expected) => {
    expect(compactText(text, max)).toBe(expected);
  });
});

function task(extra: Partial<ScheduledTaskRecord> = {}): ScheduledTaskRecord {
  return {
    id: "sch-1",
    workspaceId: "w",
    studentId: "s1",
    origin: "user",
    instruction: "复习  错题\n本",
    schedule: { kind: "once", expression: "明天晚上", timezone: "Asia/Shanghai" },
    status: "active",
    dueAt: iso(at(10, 20)),
    createdAt: iso(at(1, 8)),
    updatedAt: iso(at(1, 8)),
    ...extra,
  };
}
const students = [{ id: "s1", displayName: "小明" }, { id: "s2", displayName: "名".repeat(40) }];

describe("buildScheduledReminders", () => {
  const now = at(10, 12);

  it("gives one item per due, unevaluated active schedule of every student", () => {
    const tasks = [
      task(),
      task({ id: "sch-2", studentId: "s2", dueAt: iso(at(10, 23, 30)) }),
      task({ id: "sch-3", studentId: "gone" }),
      task({ id: "paused", status: "paused" }),
      task({ id: "no-due", dueAt: undefined }),
      task({ id: "bad-due", dueAt: "not a time" }),
      task({ id: "evaluated", lastEvaluatedAt: iso(at(10, 20)) }),
      task({ id: "evaluated-before", lastEvaluatedAt: iso(at(9, 20)) }),
    ];
    const items = buildScheduledReminders({ tasks, students, preferences: prefs({ sound: false }), now });
    expect(items.map((item) => item.taskId)).toEqual(["sch-1", "sch-2", "sch-3", "evaluated-before"]);
    expect(items[0]).toEqual({
      taskId: "sch-1",
      studentId: "s1",
      dueAt: iso(at(10, 20)),
      deliveryAtUnixMs: at(10, 20),
      title: "澄栎提醒 · 小明",
      body: "复习 错题 本",
      sound: false,
    });
    expect(items[1]).toMatchObject({ title: `澄栎提醒 · ${"名".repeat(29)}…`, deliveryAtUnixMs: at(11, 7) });
    expect(items[2]?.title).toBe("澄栎提醒 · 当前学生");
    expect(Object.keys(items[0]!)).toEqual(["taskId", "studentId", "dueAt", "deliveryAtUnixMs", "title", "body", "sound"]);
  });

  it("leaves out deliveries past the native side's lead and keeps the 1000 nearest", () => {
    const off = prefs({ quietHoursEnabled: false });
    const far = task({ id: "far", dueAt: iso(now + maxReminderLeadMs + 1) });
    const edge = task({ id: "edge", dueAt: iso(now + maxReminderLeadMs) });
    expect(buildScheduledReminders({ tasks: [far, edge], students, preferences: off, now }).map((item) => item.taskId)).toEqual([
      "edge",
    ]);
    const many = Array.from({ length: 1002 }, (_, index) => task({ id: `sch-${index}`, dueAt: iso(now + (1002 - index) * 60_000) }));
    const kept = buildScheduledReminders({ tasks: many, students, preferences: off, now });
    expect(kept).toHaveLength(1000);
    expect(kept[0]?.taskId).toBe("sch-2");
    expect(kept.some((item) => item.taskId === "sch-0" || item.taskId === "sch-1")).toBe(false);
  });
});

describe("nextRecurringDueAt", () => {
  const recurring = (expression: string) => task({ schedule: { kind: "recurring", expression, timezone: "Asia/Shanghai" } });
  const from = at(10, 21, 15);

  it.each([
    ["每隔 3 天晚上", new Date(2026, 2, 13, 21, 15)],
    ["每3天", new Date(2026, 2, 13, 21, 15)],
    ["每 0 天", new Date(2026, 2, 11, 21, 15)],
    ["每周三", new Date(2026, 2, 17, 21, 15)],
    ["每月一号", new Date(2026, 3, 10, 21, 15)],
    ["每天晚上", new Date(2026, 2, 11, 21, 15)],
    ["工作日", new Date(2026, 2, 11, 21, 15)],
  ])("%s", (expression, expected) => {
    expect(nextRecurringDueAt(recurring(expression), from)).toBe(expected.toISOString());
  });

  it("keeps a month's end inside the next month", () => {
    expect(nextRecurringDueAt(recurring("每月"), new Date(2026, 0, 31, 9).getTime())).toBe(new Date(2026, 1, 28, 9).toISOString());
  });
});

describe("applyReminderAction", () => {
  const time = at(10, 20, 5);

  it.each([
    ["snooze", task({ lastEvaluatedAt: iso(at(9, 1)) }), { status: "active", dueAt: iso(time + 1_800_000), lastEvaluatedAt: iso(at(9, 1)) }],
    ["complete", task(), { status: "completed", dueAt: iso(at(10, 20)), lastEvaluatedAt: iso(time) }],
    ["ignore", task(), { status: "paused", dueAt: undefined, lastEvaluatedAt: iso(time) }],
    [
      "ignore",
      task({ schedule: { kind: "recurring", expression: "每隔3天", timezone: "Asia/Shanghai" } }),
      { status: "active", dueAt: new Date(2026, 2, 13, 20, 5).toISOString(), lastEvaluatedAt: iso(time) },
    ],
  ])("%s", (action, before, expected) => {
    const { dueAt, ...rest } = expected;
    const after = applyReminderAction(before, action, time);
    expect(after).toMatchObject({ ...rest, updatedAt: iso(time) });
    expect(after.dueAt).toBe(dueAt);
  });

  it("a skipped one-off and a completed task give no reminder", () => {
    const tasks = [applyReminderAction(task(), "ignore", time), applyReminderAction(task({ id: "b" }), "complete", time)];
    expect(buildScheduledReminders({ tasks, students, preferences: prefs(), now: time })).toEqual([]);
  });
});

describe("reminderSyncRequest", () => {
  it.each([
    [true, "granted", true],
    [true, "denied", false],
    [true, "idle", false],
    [false, "granted", false],
  ])("notifications %s with permission %s send enabled %s", (on, permission, enabled) => {
    const request = reminderSyncRequest(on, permission, { tasks: [task()], students, preferences: prefs(), now: at(10, 12) });
    expect(request).toEqual({ enabled, reminders: [expect.objectContaining({ taskId: "sch-1" })] });
  });
});
