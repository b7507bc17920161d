// Autosave of the product state. Every change asks for a save of the whole
// snapshot, but saves are serialised: at most one write is in flight, and a
// newer snapshot waiting behind it replaces any older waiting one, so an
// older state can never be committed after a newer one. Only the answer for
// the newest requested snapshot reports a status.
import { productStateReducer } from "@quorvellin/domain";
import type { ProductState, ProductStateAction } from "@quorvellin/domain";
import { failureText } from "../infrastructure/failureText";
import { patchSlice, setSlice } from "../store/store";
import type { ControllerContext } from "./context";

export type PersistenceStatus = "memory" | "saving" | "saved" | "failed";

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

/**
 * Replaces the whole product state with what `build` makes of the current
 * one, persisted first through the one save queue. Actions dispatched while
 * it waits are applied again on top of the result, so a whole-state write
 * never loses what the family or a background run did meanwhile. Outside
 * the shell nothing is written, nor before the load succeeded: the state
 * then is the initial one and would replace the family's stored records.
 */
export async function replaceProductState(
  context: ControllerContext,
  build: (base: ProductState) => ProductState | Promise<ProductState>,
): Promise<ProductState> {
  const saver = context.productSaves.saver;
  if (saver !== undefined) await saver.idle();
  const dispatched: ProductStateAction[] = [];
  const watch = (action: ProductStateAction) => void dispatched.push(action);
  context.dispatchWatchers.add(watch);
  try {
    const result = await build(context.store.getState().product);
    if (context.backEnd.shell && context.store.getState().persistence.loaded) {
      if (saver !== undefined) await saver.write(result);
      else await context.backEnd.commands.persistProductState(result);
    }
    context.dispatchWatchers.delete(watch);
    setSlice(context.store, "product", reapply(result, dispatched));
    return result;
  } finally {
    context.dispatchWatchers.delete(watch);
  }
}

/** The actions applied again in order; one the new state refuses is left out. */
function reapply(state: ProductState, actions: readonly ProductStateAction[]): ProductState {
  return actions.reduce((current, action) => {
    try {
      return productStateReducer(current, action);
    } catch {
      return current;
    }
  }, state);
}

/** The autosave of the product state, reporting into the persistence slice. */
export function createAutosave(context: ControllerContext): SnapshotSaver<ProductState> {
  return createSnapshotSaver<ProductState>(context.backEnd.commands.persistProductState, ({ status, error }) =>
    patchSlice(context.store, "persistence", { status, error }),
  );
}
