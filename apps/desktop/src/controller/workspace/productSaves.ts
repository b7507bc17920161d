// The product state's saves over the controller's context: the autosave
// reporting into the persistence slice, and whole-state replacements that
// wait their turn in the same queue.
import { productStateReducer } from "@quorvellin/domain";
import type { ProductState, ProductStateAction } from "@quorvellin/domain";
import { patchSlice, setSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import { createSnapshotSaver } from "./persistence";
import type { SnapshotSaver } from "./persistence";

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
