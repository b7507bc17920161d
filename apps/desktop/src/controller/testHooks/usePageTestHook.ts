// Installs the validation-only page hook once the back end agreed to it, from
// a passive effect that the controller declares after all its other hooks:
// React runs it only after every effect before it, so each handler the hook
// offers (the voice flows, say, which register in a passive effect) works from
// its first call, however late a busy machine runs those effects.
import { useEffect } from "react";
import { useSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import { installTestHook } from "./testHook";
import { controllerTestHook } from "./testHookHandlers";

export function usePageTestHook(context: ControllerContext): void {
  const agreed = useSlice(context.store, "testHookAgreed");
  useEffect(() => {
    if (!agreed) return undefined;
    return installTestHook(context.page, {
      dispatch: context.dispatch,
      productState: () => context.store.getState().product,
      ...controllerTestHook(context),
    });
  }, [context, agreed]);
}
