// Autosave of the product state. Every change asks for a save of the whole
// snapshot, but saves are serialised: at most one write is in flight, and a
// newer snapshot waiting behind it replaces any older waiting one, so an
// older state can never be committed after a newer one. Only the answer for
// the newest requested snapshot reports a status.
import type { ProductState } from "@quorvellin/domain";
import { failureText } from "../infrastructure/failureText";
import { patchSlice } from "../store/store";
import type { ControllerContext } from "./context";

export type PersistenceStatus = "memory" | "saving" | "saved" | "failed";

export interface PersistenceReport {
  status: PersistenceStatus;
  error: string;
}

export interface SnapshotSaver<S> {
  save(snapshot: S): void;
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

  const settle = (ticket: number, outcome: PersistenceReport) => {
    if (!disposed && ticket === newest) report(outcome);
  };

  const write = (snapshot: S, ticket: number) => {
    inFlight = true;
    let answer: Promise<unknown>;
    try {
      answer = persist(snapshot);
    } catch (reason) {
      answer = Promise.reject(reason);
    }
    answer
      .then(
        () => settle(ticket, { status: "saved", error: "" }),
        (reason: unknown) => settle(ticket, { status: "failed", error: failureText(reason) }),
      )
      .finally(() => {
        inFlight = false;
        const next = waiting;
        waiting = undefined;
        if (next !== undefined) write(next.snapshot, next.ticket);
      });
  };

  return {
    save(snapshot) {
      newest += 1;
      if (!disposed) report({ status: "saving", error: "" });
      if (inFlight) waiting = { snapshot, ticket: newest };
      else write(snapshot, newest);
    },
    dispose() {
      disposed = true;
    },
  };
}

/** The autosave of the product state, reporting into the persistence slice. */
export function createAutosave(context: ControllerContext): SnapshotSaver<ProductState> {
  return createSnapshotSaver<ProductState>(context.backEnd.commands.persistProductState, ({ status, error }) =>
    patchSlice(context.store, "persistence", { status, error }),
  );
}
