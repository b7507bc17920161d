import { describe, expect, it } from "vitest";
import { createStore, patchSlice, setSlice } from "../../src/store/store";

function watched() {
  const store = createStore({ count: 0, panel: { open: false, title: "a" } });
  let notified = 0;
  const stop = store.subscribe(() => {
    notified += 1;
  });
  return { store, stop, notified: () => notified };
}

describe("controller store", () => {
  it("keeps the state and every untouched slice when nothing changes, and notifies no one", () => {
    const { store, notified } = watched();
    const before = store.getState();
    setSlice(store, "count", 0);
    patchSlice(store, "panel", { open: false });
    store.update((state) => state);
    expect(store.getState()).toBe(before);
    expect(notified()).toBe(0);
  });

  it("replaces only the changed slice, so readers of the other slices see the same object", () => {
    const { store, notified } = watched();
    const panel = store.getState().panel;
    setSlice(store, "count", 1);
    expect(store.getState().panel).toBe(panel);
    patchSlice(store, "panel", { title: "b" });
    expect(store.getState()).toEqual({ count: 1, panel: { open: false, title: "b" } });
    expect(store.getState().panel).not.toBe(panel);
    expect(notified()).toBe(2);
  });

  it("stops notifying a listener once it unsubscribed, also from within a notification", () => {
    const { store, stop, notified } = watched();
    let late = 0;
    const stopLate = store.subscribe(() => {
      late += 1;
      stopLate();
    });
    setSlice(store, "count", 1);
    stop();
    setSlice(store, "count", 2);
    expect([notified(), late]).toEqual([1, 1]);
  });
});
