import { describe, expect, it } from "vitest";
import { defaultAppearanceSettings } from "../../../src/rules/settings/appearanceExperience";
import {
  defaultReminderPreferences,
  preferenceKeys,
  readPreferences,
  writeBackPreferences,
  writePreference,
} from "../../../src/rules/settings/preferences";
import type { KeyValueStorage } from "../../../src/rules/settings/preferences";

class MemoryStorage implements KeyValueStorage {
  values = new Map<string, string>();
  constructor(initial: Record<string, string> = {}) {
    for (const [key, value] of Object.entries(initial)) this.values.set(key, value);
  }
  getItem(key: string) {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.values.set(key, value);
  }
  removeItem(key: string) {
    this.values.delete(key);
  }
}

const now = Date.parse("2026-03-01T10:00:00.000Z");

function approval(overrides: Record<string, unknown> = {}) {
  return JSON.stringify({
    id: "approval-1",
    signature: "agent-action-v1:00000000:10",
    token: "token",
    workspaceId: "workspace-local",
    studentId: "student-local",
    runId: "run-1",
    toolName: "memory.delete",
    actionLabel: "永久删除一条学习观察",
    detail: "删除后不能从澄栎中恢复，请确认这正是您的意思。",
    argumentSummary: "本次永久删除：o1",
    effect: "permanent_delete",
    reversible: false,
    status: "pending",
    createdAt: new Date(now - 60_000).toISOString(),
    expiresAt: new Date(now + 60_000).toISOString(),
    ...overrides,
  });
}

describe("reading preferences", () => {
  it("gives every default from empty, unreadable or missing storage", () => {
    const throwing: KeyValueStorage = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => undefined,
      removeItem: () => undefined,
    };
    for (const storage of [new MemoryStorage(), throwing, undefined]) {
      expect(readPreferences(storage, now)).toEqual({
        selectedModelConnection: "qwen:qwen-plus",
        permissionMode: "workspace-full",
        queueMode: "steer",
        cloudConsentAccepted: false,
        taskNotificationsEnabled: true,
        reminderPreferences: defaultReminderPreferences,
        pendingApproval: null,
        updateSnooze: null,
        savedExpertIds: [],
        appearanceSettings: defaultAppearanceSettings,
      });
    }
  });

  it.each([
    ["selectedModelConnection", "glm:glm-4.7", "glm:glm-4.7"],
    ["selectedModelConnection", "glm:glm-9", "qwen:qwen-plus"],
    ["permissionMode", "full", "workspace-full"],
    ["permissionMode", "ask", "ask"],
    ["queueMode", "interrupt", "interrupt"],
    ["queueMode", "Steer", "steer"],
    ["cloudConsentAccepted", "accepted", true],
    ["cloudConsentAccepted", "yes", false],
    ["taskNotificationsEnabled", "disabled", false],
    ["taskNotificationsEnabled", "off", true],
    ["reminderPreferences", '{"quietStart":"24:00"}', defaultReminderPreferences],
    ["reminderPreferences", "[1]", defaultReminderPreferences],
    [
      "reminderPreferences",
      '{"sound":false,"voice":"yes","quietEnd":"06:30","quietStart":"7:00"}',
      { ...defaultReminderPreferences, sound: false, quietEnd: "06:30" },
    ],
    ["updateSnooze", '{"version":"1.2.0","remindAfter":5}', { version: "1.2.0", remindAfter: 5 }],
    ["updateSnooze", '{"version":"  ","remindAfter":5}', null],
    ["updateSnooze", '{"version":"1.2.0","remindAfter":"5"}', null],
    ["savedExpertIds", '["ghost","exam-sprint","math-explanation","exam-sprint"]', ["exam-sprint", "math-explanation"]],
    ["savedExpertIds", '{"0":"exam-sprint"}', []],
    ["savedExpertIds", "not json", []],
    [
      "appearanceSettings",
      '{"themeId":"clear-focus","companionExpertId":"ghost","textSize":"LARGE","highContrast":1,"reduceMotion":true}',
      { ...defaultAppearanceSettings, themeId: "clear-focus", reduceMotion: true },
    ],
    [
      "appearanceSettings",
      '{"themeId":"night","companionEnabled":false,"companionExpertId":"focus-rhythm","textSize":"large"}',
      { ...defaultAppearanceSettings, companionEnabled: false, companionExpertId: "focus-rhythm", textSize: "large" },
    ],
  ] as const)("%s stored as %s reads as %j", (name, stored, expected) => {
    const storage = new MemoryStorage({ [preferenceKeys[name]]: stored });
    expect(readPreferences(storage, now)[name]).toEqual(expected);
  });

  it("restores a pending approval only while it is pending, unexpired and short-lived", () => {
    const read = (text: string) => readPreferences(new MemoryStorage({ [preferenceKeys.pendingApproval]: text }), now);
    expect(read(approval()).pendingApproval?.id).toBe("approval-1");
    const second = 1000;
    for (const broken of [
      approval({ expiresAt: new Date(now - second).toISOString() }),
      approval({ status: "approved" }),
      approval({ effect: "teleport" }),
      approval({ reversible: "no" }),
      approval({ token: undefined }),
      approval({ createdAt: "yesterday" }),
      approval({ createdAt: new Date(now - 601 * second).toISOString(), expiresAt: new Date(now + second).toISOString() }),
      approval({ createdAt: new Date(now + 2 * second).toISOString(), expiresAt: new Date(now + second).toISOString() }),
      "{",
    ]) {
      expect(read(broken).pendingApproval).toBeNull();
    }
  });
});

describe("writing preferences", () => {
  it("writes back the validated forms, leaves consent and snooze alone and removes a dropped approval", () => {
    const storage = new MemoryStorage({
      [preferenceKeys.permissionMode]: "full",
      [preferenceKeys.pendingApproval]: approval({ expiresAt: new Date(now - 1000).toISOString() }),
      [preferenceKeys.cloudConsentAccepted]: "maybe",
      [preferenceKeys.updateSnooze]: "garbage",
      [preferenceKeys.reminderPreferences]: '{"quietStart":"24:00"}',
    });
    writeBackPreferences(storage, readPreferences(storage, now));
    expect(Object.fromEntries(storage.values)).toEqual({
      [preferenceKeys.selectedModelConnection]: "qwen:qwen-plus",
      [preferenceKeys.permissionMode]: "workspace-full",
      [preferenceKeys.queueMode]: "steer",
      [preferenceKeys.taskNotificationsEnabled]: "enabled",
      [preferenceKeys.reminderPreferences]: JSON.stringify(defaultReminderPreferences),
      [preferenceKeys.savedExpertIds]: "[]",
      [preferenceKeys.appearanceSettings]: JSON.stringify(defaultAppearanceSettings),
      [preferenceKeys.cloudConsentAccepted]: "maybe",
      [preferenceKeys.updateSnooze]: "garbage",
    });
  });

  it("ignores a storage that refuses writes", () => {
    const refusing: KeyValueStorage = {
      getItem: () => null,
      setItem: () => {
        throw new Error("quota");
      },
      removeItem: () => {
        throw new Error("quota");
      },
    };
    expect(() => writePreference(refusing, "taskNotificationsEnabled", false)).not.toThrow();
    expect(() => writePreference(refusing, "pendingApproval", null)).not.toThrow();
  });

  it("stores the consent as accepted and the notification switch as disabled", () => {
    const storage = new MemoryStorage();
    writePreference(storage, "cloudConsentAccepted", true);
    writePreference(storage, "taskNotificationsEnabled", false);
    expect(storage.getItem(preferenceKeys.cloudConsentAccepted)).toBe("accepted");
    expect(storage.getItem(preferenceKeys.taskNotificationsEnabled)).toBe("disabled");
  });
});
