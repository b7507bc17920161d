// One function per back-end command: the only module that knows command
// names and argument shapes. Wrappers hold no state, retry nothing and catch
// nothing; a back-end failure reaches the caller as its text.
import * as z from "zod";
import { parse, vocabularyItemRecordSchema, vocabularyReviewLogRecordSchema } from "@quorvellin/contracts";
import type { VocabularyItemRecord } from "@quorvellin/contracts";
import { checkedVocabularyItem, checkedVocabularyItemInPlace, validateProductSnapshot } from "@quorvellin/domain";
import type { ProductSnapshot } from "@quorvellin/domain";
import { desktopShell, invoke as pageInvoke, listen as pageListen, onConnectionLost } from "./bridge";
import type { JsonObject } from "./bridge";
import type * as T from "./nativeCommandTypes";

export type Invoke = (name: string, args?: JsonObject) => Promise<unknown>;

export interface SecretStore {
  read(key: string): Promise<string | null>;
  write(key: string, value: string): Promise<null>;
  remove(key: string): Promise<null>;
}

const vocabularyItemListSchema = z.array(vocabularyItemRecordSchema);

/** The wrappers over a given bridge call; the page's wrappers are bound below. */
export function createNativeCommands(invoke: Invoke) {
  const call = <R>(name: string, args?: JsonObject) => invoke(name, args) as Promise<R>;
  const withRequest = <R>(name: string, request: object) => call<R>(name, { request });

  const secretStore: SecretStore = {
    read: async (key) => ((await call<string | null>("read_secret", { key })) ?? null),
    write: (key, value) => call("write_secret", { key, value }),
    remove: (key) => call("remove_secret", { key }),
  };

  return {
    async loadProductState(): Promise<ProductSnapshot | null> {
      const answer = await call<unknown>("load_product_state");
      return answer === null || answer === undefined ? null : validateProductSnapshot(answer);
    },
    persistProductState: (snapshot: ProductSnapshot): Promise<null> =>
      call("persist_product_state", { snapshot, persistedAt: new Date().toISOString() }),
    markFrontendReady: (): Promise<unknown> => call("mark_frontend_ready"),
    readPlatformStatus: (): Promise<T.PlatformStatus> => call("platform_status"),
    secretStore,
    /** The shell's answer whether system notifications are permitted: "granted" or "denied". */
    readNotificationPermission: (): Promise<string> => call("host.notification.permission"),
    /** A system notification of the shell; the body is plain text. */
    showNotification: (title: string, body: string): Promise<null> => call("host.notification.show", { title, body }),

    checkApplicationUpdate: (): Promise<T.ApplicationUpdateStatus> => call("check_application_update"),
    installApplicationUpdate: (): Promise<boolean> => call("install_application_update"),
    syncScheduledReminders: (request: T.SyncScheduledRemindersRequest): Promise<T.ReminderSyncResult> =>
      withRequest("sync_scheduled_reminders", request),

    readWorkspaceLocationStatus: (): Promise<T.WorkspaceLocationStatus> => call("workspace_location_status"),
    configureWorkspaceLocation: (
      rootPath: string,
      students: T.WorkspaceStudentSeed[],
    ): Promise<T.WorkspaceLocationStatus> => withRequest("configure_workspace_location", { rootPath, students }),
    chooseWorkspaceLocation: (students: T.WorkspaceStudentSeed[]): Promise<T.WorkspaceLocationStatus | null> =>
      withRequest("choose_workspace_location", { students }),
    openWorkspaceRoot: (): Promise<null> => call("open_workspace_root"),
    openWorkspaceDirectory: (studentName: string, directoryName: string): Promise<null> =>
      withRequest("open_workspace_directory", { studentName, directoryName }),
    readWorkspaceDirectorySummaries: (studentName: string): Promise<T.WorkspaceDirectorySummary[]> =>
      withRequest("workspace_directory_summaries", { studentName }),
    synchronizeWorkspaceArtifacts: (request: T.StudentScopeRequest): Promise<T.ArtifactSyncResult> =>
      withRequest("synchronize_workspace_artifacts", request),
    searchWorkspace: (request: T.SearchWorkspaceRequest): Promise<T.WorkspaceSearchHit[]> =>
      withRequest("search_workspace", request),
    readWorkspaceFile: (request: T.ReadWorkspaceFileRequest): Promise<T.WorkspaceFileContent> =>
      withRequest("read_workspace_file", request),

    async listVocabularyItems(request: T.StudentScopeRequest): Promise<VocabularyItemRecord[]> {
      const answer = await withRequest<unknown>("list_vocabulary_items", request);
      if (!Array.isArray(answer)) return parse(vocabularyItemListSchema, answer);
      // Checked and frozen once here, so the due list and the due test reuse
      // the check; the answer's items are this call's own, kept uncopied.
      return answer.map(checkedVocabularyItemInPlace);
    },
    async saveVocabularyItem(item: VocabularyItemRecord): Promise<VocabularyItemRecord> {
      const checked = parse(vocabularyItemRecordSchema, item);
      return checkedVocabularyItem(await call("save_vocabulary_item", { item: checked }));
    },
    async recordVocabularyReview(request: T.VocabularyReviewMutationRequest): Promise<boolean> {
      const item = parse(vocabularyItemRecordSchema, request.item);
      const reviewLog = parse(vocabularyReviewLogRecordSchema, request.reviewLog);
      return withRequest("record_vocabulary_review", { item, reviewLog });
    },

    createArtifactProposal: (request: T.ArtifactProposalRequest): Promise<T.ArtifactProposalResult> =>
      withRequest("create_artifact_proposal", request),
    commitArtifactAcceptance: (request: T.ArtifactMutationRequest): Promise<T.ArtifactMutationResult> =>
      withRequest("commit_artifact_acceptance", request),
    revertArtifactAcceptance: (request: T.ArtifactMutationRequest): Promise<T.ArtifactMutationResult> =>
      withRequest("revert_artifact_acceptance", request),
    exportInteractiveLesson: (request: T.InteractiveLessonExportRequest): Promise<T.InteractiveLessonExportResult> =>
      withRequest("export_interactive_lesson", request),
    exportAnswerDocumentDocx: (request: T.AnswerDocumentExportRequest): Promise<T.AnswerDocumentExportResult> =>
      withRequest("export_answer_document_docx", request),

    startModelRun: (request: T.ModelRunStartRequest): Promise<null> => withRequest("start_model_run", request),
    finishModelRun: (request: T.ModelRunFinishRequest): Promise<null> => withRequest("finish_model_run", request),
    dismissRecoverableModelRun: (request: T.RecoverableModelRunDismissRequest): Promise<null> =>
      withRequest("dismiss_recoverable_model_run", request),
    readRecoverySummary: (): Promise<T.ModelRunRecoverySummary> => call("recovery_summary"),
    exportBetaTechnicalSummary: (request: JsonObject = {}): Promise<T.TechnicalSummaryExportResult> =>
      withRequest("export_beta_technical_summary", request),

    importRemoteEvidence: (request: T.ImportRemoteEvidenceRequest): Promise<T.ImportedLocalEvidence> =>
      withRequest("import_remote_evidence", request),
    loadImportedAudioEvidence: (request: T.LoadImportedAudioEvidenceRequest): Promise<T.ImportedLocalEvidence> =>
      withRequest("load_imported_audio_evidence", request),
    importLocalEvidenceBatch: (request: T.ImportLocalEvidenceRequest): Promise<T.EvidenceBatchImportResult> =>
      withRequest("import_local_evidence_batch", { ...request, paths: request.paths ?? [] }),
    saveGeneratedImage: (request: T.GeneratedImageSaveRequest): Promise<T.GeneratedImageSaveResult> =>
      withRequest("save_generated_image", request),

    startPhoneUploadSession: (request: T.StudentScopeRequest): Promise<T.PhoneUploadSession> =>
      withRequest("start_phone_upload_session", request),
    readPhoneUploadSessionStatus: (sessionId: string): Promise<T.PhoneUploadSession> =>
      withRequest("phone_upload_session_status", { sessionId }),
    cancelPhoneUploadSession: (sessionId: string): Promise<null> =>
      withRequest("cancel_phone_upload_session", { sessionId }),
    loadPhoneUploadedImage: (request: T.LoadPhoneUploadedImageRequest): Promise<T.ImportedImageEvidence> =>
      withRequest("load_phone_uploaded_image", request),

    ensureOfficialSupportComponent: (componentId: string): Promise<T.SupportComponentActionResult> =>
      withRequest("ensure_official_support_component", { componentId }),
    readOfficialSupportComponentStatus: (componentId: string): Promise<T.SupportComponentStatus> =>
      withRequest("official_support_component_status", { componentId }),
    installOfficialKnowledgePack: (manifest: unknown, payloadText: string): Promise<T.KnowledgePackActionResult> =>
      withRequest("install_official_knowledge_pack", { manifest, payloadText }),
    verifyOfficialKnowledgePackManifest: (manifest: unknown): Promise<null> =>
      withRequest("verify_official_knowledge_pack_manifest", { manifest }),
    readOfficialKnowledgePackStatus: (packId: string): Promise<T.KnowledgePackStatus> =>
      withRequest("official_knowledge_pack_status", { packId }),
    uninstallOfficialKnowledgePack: (packId: string): Promise<T.KnowledgePackActionResult> =>
      withRequest("uninstall_official_knowledge_pack", { packId }),
    searchOfficialKnowledgePack: (packId: string, query: string, limit?: number): Promise<T.KnowledgePackSearchHit[]> =>
      withRequest("search_official_knowledge_pack", { packId, query, limit: limit ?? 8 }),

    recordToolDenial: (request: T.ToolDenialAuditRequest): Promise<null> => withRequest("record_tool_denial", request),
    recordAgentAuditEvent: (request: T.AgentAuditEventRequest): Promise<null> =>
      withRequest("record_agent_audit_event", request),
  };
}

export type NativeCommands = ReturnType<typeof createNativeCommands>;

/** What the controller has of the back end: whether the page has one, its commands and its events. */
export interface BackEnd {
  shell: boolean;
  commands: NativeCommands;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  /** Calls `handler` whenever the back end refuses the page or cannot be reached; answers the release. */
  onConnectionLost(handler: () => void): () => void;
}

/** The page's back end: the one set of command wrappers, over the page's bridge. */
export const pageBackEnd: BackEnd = {
  shell: desktopShell,
  commands: createNativeCommands(pageInvoke),
  listen: pageListen,
  onConnectionLost,
};
