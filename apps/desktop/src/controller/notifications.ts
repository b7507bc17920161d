// System notifications of the desktop shell.

/** The page's own notification decision: "granted", "denied", or "default" while undecided. */
function pagePermission(): string | undefined {
  return (globalThis as { Notification?: { permission?: string } }).Notification?.permission;
}

/**
 * Whether notifications are permitted, without asking the user: a decision
 * the page already has answers; while it is undecided the shell is asked.
 */
export async function notificationsPermitted(
  readShellPermission: () => Promise<string>,
  decided: string | undefined = pagePermission(),
): Promise<boolean> {
  if (decided === "granted" || decided === "denied") return decided === "granted";
  return (await readShellPermission()) === "granted";
}
