// The plain state of runs, approvals, results and automations as the task
// view draws it, with the setters of the result section's own fields (the
// shown version and the revision editor). The flows that act on these
// slices compose their values and handlers beside this hook.
import { useCallback } from "react";
import { patchSlice, useSlice } from "../store/store";
import type { ControllerContext } from "./context";

export function useRunSlices(context: ControllerContext) {
  const { store } = context;
  return {
    approvalState: useSlice(store, "approval"),
    resultState: useSlice(store, "result"),
    automationState: useSlice(store, "automation"),
    selectArtifactVersion: useCallback(
      (artifactId: string | null) => patchSlice(store, "result", { selectedArtifactId: artifactId }),
      [store],
    ),
    setRevisionEditorOpen: useCallback((open: boolean) => patchSlice(store, "result", { revisionEditorOpen: open }), [store]),
    setRevisionInstruction: useCallback(
      (text: string) => patchSlice(store, "result", { revisionInstruction: text }),
      [store],
    ),
    setLessonDialogOpen: useCallback((open: boolean) => patchSlice(store, "result", { lessonViewerOpen: open }), [store]),
    setRevisionError: useCallback((text: string) => patchSlice(store, "result", { revisionError: text }), [store]),
  };
}
