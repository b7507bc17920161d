// Binds the start-up to the controller's life and the after-load steps to a
// successful load in the shell; answers what they learn.
import { useLayoutEffect } from "react";
import { useSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import { beginAfterLoad, beginStartup } from "./startup";

export function useStartup(context: ControllerContext) {
  const { shell } = context.backEnd;
  const { loaded } = useSlice(context.store, "persistence");

  // Issued before the first paint, so the back end answers while the page draws.
  useLayoutEffect(() => beginStartup(context), [context]);

  // Right after the commit that took the load in, not after a paint of the still blank frame.
  useLayoutEffect(() => {
    if (!shell || !loaded) return undefined;
    return beginAfterLoad(context);
  }, [context, shell, loaded]);

  return {
    platform: useSlice(context.store, "platform"),
    notificationPermission: useSlice(context.store, "notificationPermission"),
    reminderClock: useSlice(context.store, "reminderClock"),
    recovery: useSlice(context.store, "recovery"),
    supportComponent: useSlice(context.store, "supportComponent"),
    frameReady: useSlice(context.store, "frameReady"),
  };
}
