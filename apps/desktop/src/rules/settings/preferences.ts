// The family's choices kept in local storage, one key each: read once when
// the controller is created, written back in validated form after the first
// render, then written whenever a field changes. Storage that cannot be read
// gives the defaults; a write that fails leaves the in-memory value in force.
import { pendingApprovalStorageKey, restorePendingApproval } from "../runs/agentApprovals";
import type { AgentApprovalRequest } from "../runs/agentApprovals";
import {
  agentQueueModeFrom,
  agentQueueModeStorageKey,
  permissionModeFrom,
  permissionModeStorageKey,
} from "../runs/agentSession";
import type { AgentQueueMode } from "../runs/agentSession";
import type { PermissionMode } from "@quorvellin/harness";
import { parseAppearanceSettings } from "./appearanceExperience";
import type { AppearanceSettings } from "./appearanceExperience";
import { expertProfileIds } from "../experts/expertProfiles";
import { clockMinutes } from "../reminders/reminderScheduler";
import type { ReminderPreferences } from "../reminders/reminderScheduler";

export const preferenceKeys = {
  selectedModelConnection: "quorvellin:selected-model-connection",
  permissionMode: permissionModeStorageKey,
  queueMode: agentQueueModeStorageKey,
  cloudConsentAccepted: "quorvellin:cloud-ai-consent-v1",
  taskNotificationsEnabled: "quorvellin:task-notifications-v1",
  reminderPreferences: "quorvellin:reminder-preferences-v1",
  pendingApproval: pendingApprovalStorageKey,
  updateSnooze: "quorvellin:application-update-reminder-v1",
  savedExpertIds: "quorvellin.saved-expert-ids.v1",
  appearanceSettings: "quorvellin.appearance-settings.v1",
} as const;

export type PreferenceName = keyof typeof preferenceKeys;

/** provider id ":" model id of each direct connection, in catalogue order. */
export const modelCatalogKeys = ["qwen:qwen-plus", "glm:glm-5.2", "glm-coding:glm-5.2", "glm:glm-5.1", "glm:glm-4.7"];

export type { PermissionMode, ReminderPreferences };
export type QueueMode = AgentQueueMode;

export interface UpdateSnooze {
  version: string;
  remindAfter: number;
}

export interface Preferences {
  selectedModelConnection: string;
  permissionMode: PermissionMode;
  queueMode: QueueMode;
  cloudConsentAccepted: boolean;
  taskNotificationsEnabled: boolean;
  reminderPreferences: ReminderPreferences;
  pendingApproval: AgentApprovalRequest | null;
  updateSnooze: UpdateSnooze | null;
  savedExpertIds: string[];
  appearanceSettings: AppearanceSettings;
}

export const defaultReminderPreferences: ReminderPreferences = {
  sound: true,
  voice: false,
  quietHoursEnabled: true,
  quietStart: "22:00",
  quietEnd: "07:00",
};

/** The part of the Web Storage interface the preferences use. */
export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** The page's local storage, or undefined where touching it throws. */
export function pageStorage(): KeyValueStorage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

function readText(storage: KeyValueStorage | undefined, key: string): string | null {
  if (storage === undefined) return null;
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

function parseJson(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

function clockTimeOr(value: unknown, fallback: string): string {
  return typeof value === "string" && clockMinutes(value) !== null ? value : fallback;
}

export function parseReminderPreferences(text: string | null): ReminderPreferences {
  const value = parseJson(text);
  const defaults = defaultReminderPreferences;
  if (typeof value !== "object" || value === null || Array.isArray(value)) return { ...defaults };
  const stored = value as Record<string, unknown>;
  const flag = (name: "sound" | "voice" | "quietHoursEnabled") =>
    typeof stored[name] === "boolean" ? (stored[name] as boolean) : defaults[name];
  return {
    sound: flag("sound"),
    voice: flag("voice"),
    quietHoursEnabled: flag("quietHoursEnabled"),
    quietStart: clockTimeOr(stored.quietStart, defaults.quietStart),
    quietEnd: clockTimeOr(stored.quietEnd, defaults.quietEnd),
  };
}

export function parseUpdateSnooze(text: string | null): UpdateSnooze | null {
  const value = parseJson(text);
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const { version, remindAfter } = value as Record<string, unknown>;
  if (typeof version !== "string" || version.trim() === "") return null;
  if (typeof remindAfter !== "number" || !Number.isFinite(remindAfter)) return null;
  return { version, remindAfter };
}

export function parseSavedExpertIds(text: string | null, expertIds: readonly string[] = expertProfileIds): string[] {
  const value = parseJson(text);
  if (!Array.isArray(value)) return [];
  const kept: string[] = [];
  for (const id of value) {
    if (typeof id === "string" && expertIds.includes(id) && !kept.includes(id)) kept.push(id);
  }
  return kept;
}

/** Every preference as read from storage, with the defaults where a value is missing or fails its rule. */
export function readPreferences(storage: KeyValueStorage | undefined, now: number = Date.now()): Preferences {
  const text = (name: PreferenceName) => readText(storage, preferenceKeys[name]);
  const connection = text("selectedModelConnection");
  return {
    selectedModelConnection:
      connection !== null && modelCatalogKeys.includes(connection) ? connection : (modelCatalogKeys[0] as string),
    permissionMode: permissionModeFrom(text("permissionMode")),
    queueMode: agentQueueModeFrom(text("queueMode")),
    cloudConsentAccepted: text("cloudConsentAccepted") === "accepted",
    taskNotificationsEnabled: text("taskNotificationsEnabled") !== "disabled",
    reminderPreferences: parseReminderPreferences(text("reminderPreferences")),
    pendingApproval: restorePendingApproval(text("pendingApproval"), now) ?? null,
    updateSnooze: parseUpdateSnooze(text("updateSnooze")),
    savedExpertIds: parseSavedExpertIds(text("savedExpertIds")),
    appearanceSettings: parseAppearanceSettings(text("appearanceSettings"), expertProfileIds),
  };
}

/** The stored form of one preference; null removes the key. */
export function storedForm<N extends PreferenceName>(name: N, value: Preferences[N]): string | null {
  switch (name) {
    case "cloudConsentAccepted":
      return value === true ? "accepted" : null;
    case "taskNotificationsEnabled":
      return value === true ? "enabled" : "disabled";
    case "selectedModelConnection":
    case "permissionMode":
    case "queueMode":
      return value as string;
    default:
      return value === null ? null : JSON.stringify(value);
  }
}

/** Stores one preference; a failing write is ignored. */
export function writePreference<N extends PreferenceName>(
  storage: KeyValueStorage | undefined,
  name: N,
  value: Preferences[N],
): void {
  if (storage === undefined) return;
  const form = storedForm(name, value);
  try {
    if (form === null) storage.removeItem(preferenceKeys[name]);
    else storage.setItem(preferenceKeys[name], form);
  } catch {
    // The in-memory value stays in force for the life of the page.
  }
}

/** Preferences written back once at start; the consent and the update snooze only change through their actions. */
export const writtenBackAtStart: readonly PreferenceName[] = [
  "selectedModelConnection",
  "permissionMode",
  "queueMode",
  "taskNotificationsEnabled",
  "reminderPreferences",
  "pendingApproval",
  "savedExpertIds",
  "appearanceSettings",
];

export function writeBackPreferences(storage: KeyValueStorage | undefined, preferences: Preferences): void {
  for (const name of writtenBackAtStart) writePreference(storage, name, preferences[name]);
}
