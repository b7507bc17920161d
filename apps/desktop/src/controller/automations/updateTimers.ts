// When the background update checks run: at once after the load and when the
// network returns (both forced), when the page becomes visible and every 6
// hours (both only once 6 hours passed since the last success), never offline.
import type { ControllerContext } from "../context";
import { runUpdateCheck, updateCheckIntervalMs } from "./updates";

interface UpdatePage {
  navigator?: { onLine?: boolean };
  document?: { visibilityState?: string; addEventListener(type: string, listener: () => void): void; removeEventListener(type: string, listener: () => void): void };
  addEventListener?(type: string, listener: () => void): void;
  removeEventListener?(type: string, listener: () => void): void;
  setInterval(handler: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

/** Starts the checks; answers their stop. */
export function startUpdateChecks(context: ControllerContext, page = context.page as unknown as UpdatePage): () => void {
  const online = () => page.navigator?.onLine !== false;
  const check = (forced: boolean) => void runUpdateCheck(context, forced, online());
  const onOnline = () => check(true);
  const onVisible = () => {
    if (page.document?.visibilityState === "visible") check(false);
  };
  check(true);
  page.addEventListener?.("online", onOnline);
  page.document?.addEventListener("visibilitychange", onVisible);
  const timer = page.setInterval(() => check(false), updateCheckIntervalMs);
  return () => {
    page.removeEventListener?.("online", onOnline);
    page.document?.removeEventListener("visibilitychange", onVisible);
    page.clearInterval(timer);
  };
}
