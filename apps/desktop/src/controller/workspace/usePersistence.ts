// Binds the autosave to React: the saver lives as long as the controller,
// and every new product state is saved once the load succeeded (never after
// a failed load, nor once the back end is lost).
import { useEffect, useLayoutEffect, useRef } from "react";
import type { ProductState } from "@quorvellin/domain";
import { useSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import { createAutosave } from "./productSaves";
import type { SnapshotSaver } from "./persistence";

export function usePersistence(context: ControllerContext) {
  const { shell } = context.backEnd;
  const saverRef = useRef<SnapshotSaver<ProductState> | undefined>(undefined);
  const persistence = useSlice(context.store, "persistence");
  const productState = useSlice(context.store, "product");
  const connection = useSlice(context.store, "connection");

  // Saves are created before the start-up runs, so the first load can save;
  // both are layout effects, so the start-up is under way before the first paint.
  useLayoutEffect(() => {
    if (!shell) return undefined;
    const saver = createAutosave(context);
    saverRef.current = saver;
    context.productSaves.saver = saver;
    return () => {
      saver.dispose();
      if (saverRef.current === saver) saverRef.current = undefined;
      if (context.productSaves.saver === saver) context.productSaves.saver = undefined;
    };
  }, [context, shell]);

  useEffect(() => {
    if (shell && connection === "connected" && persistence.loaded) saverRef.current?.save(productState);
  }, [shell, connection, persistence.loaded, productState]);

  return { productState, persistence, connection };
}
