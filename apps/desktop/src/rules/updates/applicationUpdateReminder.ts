// The postponement of an offered update: 12 hours, for that version only.

export interface UpdateReminder {
  version: string;
  remindAfter: number;
}

export const updateReminderKey = "quorvellin:application-update-reminder-v1";
const postponementMs = 43_200_000;

export function parseUpdateReminder(stored: string | null | undefined): UpdateReminder | null {
  if (stored === null || stored === undefined) return null;
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null) return null;
  const { version, remindAfter } = value as Record<string, unknown>;
  if (typeof version !== "string" || version.trim() === "") return null;
  if (typeof remindAfter !== "number" || !Number.isFinite(remindAfter)) return null;
  return { version, remindAfter };
}

export function createUpdateReminder(version: string, now: number = Date.now()): UpdateReminder {
  return { version, remindAfter: now + postponementMs };
}

export function shouldRemindUpdate(input: {
  available: boolean | undefined;
  version: string | null | undefined;
  reminder: UpdateReminder | null;
  now: number;
}): boolean {
  if (!input.available || !input.version) return false;
  if (input.reminder === null || input.reminder.version !== input.version) return true;
  return input.now >= input.reminder.remindAfter;
}
