// Autosave of the product state. Every change asks for a save of the whole
// snapshot, but saves are serialised: at most one write is in flight, and a
// newer snapshot waiting behind it replaces any older waiting one, so an
// older state can never be committed after a newer one. Only the answer for
// the newest requested snapshot reports a status.
import { failureText } from "../../infrastructure/failureText";
import type { PersistenceStatus } from "../../store/controllerState";

export interface PersistenceReport {
  status: PersistenceStatus;
  error: string;
}

export interface SnapshotSaver<S> {
  save(snapshot: S): void;
  /** Resolves once no write is in flight and none is waiting. */
  idle(): Promise<void>;
  /** A write the caller waits for: it queues behind every earlier one and answers its own outcome. */
  write(snapshot: S): Promise<void>;
  /**
   * Runs `operation` in the queue's turn, behind every earlier write: saves
   * asked meanwhile wait until it ends. A snapshot it answers is newer than
   * any of them and takes the place of the one waiting.
   */
  hold(operation: () => Promise<S | undefined>): Promise<void>;
  /** Stops reporting; a write in flight and the one waiting still reach the back end. */
  dispose(): void;
}

export function createSnapshotSaver<S>(
  persist: (snapshot: S) => Promise<unknown>,
  report: (report: PersistenceReport) => void,
): SnapshotSaver<S> {
  let newest = 0;
  let inFlight = false;
  let waiting: { snapshot: S; ticket: number } | undefined;
  let disposed = false;
  let idleWaiters: (() => void)[] = [];

  const settle = (ticket: number, outcome: PersistenceReport) => {
    if (!disposed && ticket === newest) report(outcome);
  };

  // Ends the turn of a write or a hold: the snapshot waiting goes next, or the idle waiters wake.
  const release = () => {
    inFlight = false;
    const next = waiting;
    waiting = undefined;
    if (next !== undefined) {
      void write(next.snapshot, next.ticket).catch(() => undefined);
      return;
    }
    const woken = idleWaiters;
    idleWaiters = [];
    for (const wake of woken) wake();
  };

  const write = (snapshot: S, ticket: number): Promise<unknown> => {
    inFlight = true;
    let answer: Promise<unknown>;
    try {
      answer = persist(snapshot);
    } catch (reason) {
      answer = Promise.reject(reason);
    }
    void answer
      .then(
        () => settle(ticket, { status: "saved", error: "" }),
        (reason: unknown) => settle(ticket, { status: "failed", error: failureText(reason) }),
      )
      .finally(release);
    return answer;
  };

  const replaceWaiting = (snapshot: S) => {
    if (waiting !== undefined) waiting = { snapshot, ticket: waiting.ticket };
  };

  const idle = (): Promise<void> =>
    !inFlight && waiting === undefined ? Promise.resolve() : new Promise<void>((resolve) => idleWaiters.push(resolve));

  return {
    save(snapshot) {
      newest += 1;
      if (!disposed) report({ status: "saving", error: "" });
      if (inFlight) waiting = { snapshot, ticket: newest };
      else void write(snapshot, newest).catch(() => undefined);
    },
    idle,
    async write(snapshot) {
      // Another caller may start a write between the wake-up and this turn.
      while (inFlight || waiting !== undefined) await idle();
      newest += 1;
      if (!disposed) report({ status: "saving", error: "" });
      await write(snapshot, newest);
    },
    async hold(operation) {
      while (inFlight || waiting !== undefined) await idle();
      inFlight = true;
      try {
        const newer = await operation();
        if (newer !== undefined) replaceWaiting(newer);
      } finally {
        release();
      }
    },
    dispose() {
      disposed = true;
    },
  };
}
