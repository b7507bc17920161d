// Work that runs as the current run: "停止生成" aborts it through the run's
// abort controller, the planner call as much as a download that never answers.
import type { ControllerContext } from "../context";

export async function underRunAbortController<T>(
  context: ControllerContext,
  work: (signal: AbortSignal) => Promise<T>,
): Promise<T> {
  const controller = new AbortController();
  context.session.runAbortController = controller;
  try {
    return await work(controller.signal);
  } finally {
    if (context.session.runAbortController === controller) context.session.runAbortController = null;
  }
}

/** The promise's answer, or a failure with `message` as soon as the signal is aborted. */
export function untilAborted<T>(promise: Promise<T>, signal: AbortSignal, message: string): Promise<T> {
  if (signal.aborted) return Promise.reject(new Error(message));
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(new Error(message));
    signal.addEventListener("abort", onAbort, { once: true });
    promise.then(
      (value) => {
        signal.removeEventListener("abort", onAbort);
        resolve(value);
      },
      (reason: unknown) => {
        signal.removeEventListener("abort", onAbort);
        reject(reason);
      },
    );
  });
}
