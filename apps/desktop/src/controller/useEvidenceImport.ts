// Binds the import, its retries and the file drop. The drop subscription is
// renewed whenever the import's inputs change, so a drop runs the current
// handler; one that completes after it was given up is released at once.
import { useCallback, useEffect } from "react";
import { pendingTranscriptionKey, readPendingTranscriptions, writePendingTranscriptions } from "../audioTranscriptionRecovery";
import { patchSlice, useSlice } from "../store/store";
import type { ControllerContext } from "./context";
import { importEvidenceFiles, retryAudioTranscription, subscribeFileDrop } from "./evidenceImport";
import type { EvidenceImportPorts } from "./evidenceImport";

export function useEvidenceImport(context: ControllerContext, ports: EvidenceImportPorts | undefined) {
  const evidenceImport = useSlice(context.store, "evidenceImport");
  const product = useSlice(context.store, "product");
  const { shell } = context.backEnd;
  const workspaceId = product.workspace.id;
  const studentId = product.workspace.currentStudentId;

  const importFiles = useCallback(
    (paths: string[] = []) => (ports === undefined ? Promise.resolve() : importEvidenceFiles(context, paths, ports)),
    [context, ports],
  );
  const retry = useCallback(
    (evidenceId: string) => (ports === undefined ? Promise.resolve() : retryAudioTranscription(context, evidenceId, ports)),
    [context, ports],
  );

  // The retry list of the current pair is read when the pair changes. Until
  // then the list in memory belongs to the old pair and is not written under
  // the new key; the list just read is written back in its checked form.
  const scopeKey = pendingTranscriptionKey({ workspaceId, studentId });
  useEffect(() => {
    if (!shell) return;
    patchSlice(context.store, "evidenceImport", {
      pendingTranscriptions: readPendingTranscriptions(context.storage, { workspaceId, studentId }),
      transcriptionScopeKey: scopeKey,
    });
  }, [context, shell, workspaceId, studentId, scopeKey]);
  const pending = evidenceImport.pendingTranscriptions;
  const listKey = evidenceImport.transcriptionScopeKey;
  useEffect(() => {
    if (!shell || listKey !== scopeKey) return;
    try {
      writePendingTranscriptions(context.storage, { workspaceId, studentId }, pending);
    } catch {
      // Storage full or unavailable: the list stays in memory.
    }
  }, [context, shell, pending, listKey, scopeKey, workspaceId, studentId]);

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
