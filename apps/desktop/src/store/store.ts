// One store of transient state: read synchronously by the controller's
// flows, changed by replacing slices, and watched by hooks that each
// subscribe to one slice, so a change re-renders only what reads that slice.
import { useCallback, useSyncExternalStore } from "react";

export interface Store<S> {
  getState(): S;
  /** Replaces the state with `change(state)`; an answer that is the same state notifies no one. */
  update(change: (state: S) => S): void;
  subscribe(listener: () => void): () => void;
}

export function createStore<S>(initial: S): Store<S> {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    getState: () => state,
    update(change) {
      const next = change(state);
      if (next === state) return;
      state = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

/** Replaces one member of an object state, keeping the rest. */
export function setSlice<S extends object, K extends keyof S>(store: Store<S>, key: K, value: S[K]): void {
  store.update((state) => (Object.is(state[key], value) ? state : { ...state, [key]: value }));
}

/** Merges `patch` into one object member of the state. */
export function patchSlice<S extends object, K extends keyof S>(store: Store<S>, key: K, patch: Partial<S[K]>): void {
  store.update((state) => {
    const slice = state[key];
    const changed = (Object.keys(patch) as (keyof S[K])[]).some((name) => !Object.is(slice[name], patch[name]));
    return changed ? { ...state, [key]: { ...slice, ...patch } } : state;
  });
}

/** One member of the state; the component renders again only when that member changes. */
export function useSlice<S, K extends keyof S>(store: Store<S>, key: K): S[K] {
  const read = useCallback(() => store.getState()[key], [store, key]);
  return useSyncExternalStore(store.subscribe, read, read);
}
