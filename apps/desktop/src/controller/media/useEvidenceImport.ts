// Binds the import, its retries and the file drop. The drop subscription is
// renewed whenever the import's inputs change, so a drop runs the current
// handler; one that completes after it was given up is released at once.
import { useCallback, useEffect } from "react";
import { useSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import {
  importEvidenceFiles,
  loadPendingTranscriptions,
  retryAudioTranscription,
  savePendingTranscriptions,
  subscribeFileDrop,
} from "./evidenceImport";
import type { EvidenceImportPorts } from "./evidenceImport";

export function useEvidenceImport(context: ControllerContext, ports: EvidenceImportPorts) {
  const evidenceImport = useSlice(context.store, "evidenceImport");
  const product = useSlice(context.store, "product");
  const workspaceId = product.workspace.id;
  const studentId = product.workspace.currentStudentId;

  const importFiles = useCallback(
    (paths: string[] = []) => importEvidenceFiles(context, paths, ports),
    [context, ports],
  );
  const retry = useCallback(
    (evidenceId: string) => retryAudioTranscription(context, evidenceId, ports),
    [context, ports],
  );

  // The list of a new pair is read when the pair changes and written back
  // (checked) with the next update; the old pair's list is never written
  // under the new key.
  const pending = evidenceImport.pendingTranscriptions;
  useEffect(() => loadPendingTranscriptions(context, { workspaceId, studentId }), [context, workspaceId, studentId]);
  useEffect(
    () => savePendingTranscriptions(context, { workspaceId, studentId }),
    [context, pending, evidenceImport.transcriptionScopeKey, workspaceId, studentId],
  );

  useEffect(() => {
    let released = false;
    let release: () => void = () => undefined;
    void subscribeFileDrop(context, (paths) => void importFiles(paths)).then((stop) => {
      if (released) stop();
      else release = stop;
    });
    return () => {
      released = true;
      release();
    };
  }, [context, importFiles, evidenceImport.status, workspaceId, studentId]);

  return {
    evidenceImportStatus: evidenceImport.status,
    evidenceImportMessage: evidenceImport.message,
    pendingTranscriptions: pending,
    dropHighlight: evidenceImport.dropHighlight,
    importEvidenceFiles: importFiles,
    retryAudioTranscription: retry,
  };
}
