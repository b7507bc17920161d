// Binds the workspace refresh to React: accepted, reverted or newly
// versioned artifacts, another student or a workspace that became usable
// write the artifacts out and summarise the folders again.
import { useCallback, useEffect } from "react";
import { useSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import { artifactSignature, refreshWorkspaceStatus, workspaceRefreshTarget } from "./workspaceStatus";

export function useWorkspaceStatus(context: ControllerContext) {
  const product = useSlice(context.store, "product");
  const persistence = useSlice(context.store, "persistence");
  const workspace = useSlice(context.store, "workspace");
  const target = workspaceRefreshTarget(context.backEnd.shell, { product, persistence, workspace });

  const refresh = useCallback((synchronize: boolean) => refreshWorkspaceStatus(context, synchronize), [context]);

  const signature = artifactSignature(product.artifacts, product.workspace.currentStudentId);
  const refreshReady = target !== null;
  const refreshWorkspaceId = target?.workspaceId;
  const refreshStudentId = target?.studentId;
  const refreshStudentName = target?.studentName;
  useEffect(() => {
    if (!refreshReady) return undefined;
    refresh(true);
    return () => {
      context.workspaceRefreshes.generation += 1;
    };
  }, [context, refreshReady, signature, refreshWorkspaceId, refreshStudentId, refreshStudentName, refresh]);

  return { workspace, refreshWorkspaceStatus: refresh };
}
