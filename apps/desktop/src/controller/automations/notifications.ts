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

/** Asks for permission: an existing decision answers at once; else the page asks, or else the shell answers. */
export async function requestNotificationPermission(
  readShellPermission: () => Promise<string>,
  page: { Notification?: { permission?: string; requestPermission?: () => Promise<string> } } = globalThis as never,
): Promise<boolean> {
  const decided = page.Notification?.permission;
  if (decided === "granted") return true;
  const asked = page.Notification?.requestPermission;
  if (decided !== "denied" && asked !== undefined) return (await asked.call(page.Notification)) === "granted";
  return notificationsPermitted(readShellPermission, decided);
}
