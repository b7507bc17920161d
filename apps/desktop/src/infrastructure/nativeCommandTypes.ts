// Requests and answers of the back-end commands, as the wrappers send and
// receive them. Records the front end validates come from the contracts.
import type { ArtifactRecord, EvidenceKind, PlatformStatus, VocabularyItemRecord, VocabularyReviewLogRecord } from "@quorvellin/contracts";

export type { PlatformStatus };

export interface StudentScopeRequest {
  workspaceId: string;
  studentId: string;
}

export interface ScheduledReminderItem {
  taskId: string;
  studentId: string;
  dueAt: string;
  deliveryAtUnixMs: number;
  title: string;
  body: string;
  sound: boolean;
}
export interface SyncScheduledRemindersRequest {
  enabled: boolean;
  reminders: ScheduledReminderItem[];
}
export interface ReminderSyncResult {
  scheduled: number;
  preserved: number;
}
export type ScheduledReminderDue = Pick<ScheduledReminderItem, "taskId" | "studentId" | "dueAt" | "title" | "body">;

export interface ApplicationUpdateStatus {
  configured: boolean;
  available: boolean;
  currentVersion: string;
  version?: string | null;
  notes?: string | null;
  rolloutEligible: boolean;
  rolloutPercentage: number;
}

export interface WorkspaceStudentSeed {
  id: string;
  displayName: string;
}
export interface WorkspaceLocationStatus {
  configured: boolean;
  available: boolean;
  rootPath?: string;
  recommendedRoot: string;
  recommendationReason: string;
}
export interface RecentWorkspaceFile {
  name: string;
  relativePath: string;
  modifiedMillis: number;
}
export interface WorkspaceDirectorySummary {
  directoryName: string;
  absolutePath: string;
  fileCount: number;
  folderCount: number;
  latestModifiedMillis?: number | null;
  recentFiles: RecentWorkspaceFile[];
}
export interface SearchWorkspaceRequest extends StudentScopeRequest {
  query: string;
  limit: number;
  allowedDirectories?: string[];
}
export interface WorkspaceSearchHit {
  id: string;
  kind: "file";
  title: string;
  snippet: string;
  location: string;
  score: number;
  matchReason: string;
  indexedAt: string;
}
export interface ReadWorkspaceFileRequest extends StudentScopeRequest {
  relativePath: string;
  allowedDirectories?: string[];
}
export interface WorkspaceFileContent {
  evidenceId: string;
  title: string;
  relativePath: string;
  extension: string;
  extractionStatus: "text" | "title_only" | "unreadable";
  extractorRevision: number;
  content: string;
  contentRef: string;
  sha256: string;
  byteLength: number;
  modifiedMillis: number;
  indexedAt: string;
}
export interface ArtifactSyncResult {
  scanned: number;
  written: number;
  unchanged: number;
  removed: number;
}

export interface VocabularyReviewMutationRequest {
  item: VocabularyItemRecord;
  reviewLog: VocabularyReviewLogRecord;
}

export interface ArtifactProposalRequest extends StudentScopeRequest {
  runId: string;
  toolCallId: string;
  occurredAt: string;
  artifact: ArtifactRecord;
}
export interface ArtifactProposalResult {
  artifactId: string;
  idempotentReplay: boolean;
}
export interface ArtifactMutationRequest extends StudentScopeRequest {
  artifactId: string;
  runId: string;
  toolCallId: string;
  mutationId: string;
  idempotencyKey: string;
  occurredAt: string;
}
export interface ArtifactMutationResult {
  mutationId: string;
  state: "committed" | "reverted";
  idempotentReplay: boolean;
}

export interface InteractiveLessonExportRequest extends StudentScopeRequest {
  artifactId: string;
  title: string;
  lesson: unknown;
  openInBrowser: boolean;
}
export interface InteractiveLessonExportResult {
  saved: boolean;
  relativePath: string;
  opened: boolean;
}
export interface AnswerDocumentExportRequest extends StudentScopeRequest {
  artifactId: string;
  document: Record<string, unknown>;
}
export interface AnswerDocumentExportResult {
  saved: boolean;
  path?: string | null;
}
interface GeneratedImageSaveMembers extends StudentScopeRequest {
  runId: string;
  prompt: string;
  width: number;
  height: number;
}
/**
 * The picture as Base64 text, or as the handle of the image service's reply
 * that the back end kept while the page read it (its `image.dataBase64`).
 */
export type GeneratedImageSaveRequest = GeneratedImageSaveMembers & ({ dataBase64: string } | { replyHandle: string });
export interface GeneratedImageSaveResult {
  saved: boolean;
  relativePath: string;
  absolutePath: string;
}
export interface TechnicalSummaryExportResult {
  saved: boolean;
  relativePath: string;
}

export interface ModelRunStartRequest extends StudentScopeRequest {
  runId: string;
  skillId: string;
  providerId: string;
  modelId: string;
  attempt: number;
  startedAt: string;
  resumePayloadJson?: string;
}
export interface ModelRunFinishRequest {
  runId: string;
  status: "completed" | "failed" | "cancelled";
  errorCode?: string;
  outputText?: string;
  inputTokens?: number;
  outputTokens?: number;
  costCny?: number;
  costStatus?: "calculated" | "pricing_unverified";
  resumePayloadJson?: string;
  finishedAt: string;
}
export interface RecoverableModelRunDismissRequest extends StudentScopeRequest {
  runId: string;
}
export interface RecoverableModelRun extends StudentScopeRequest {
  runId: string;
  skillId: string;
  providerId: string;
  modelId: string;
  attempt: number;
  updatedAt: string;
  resumePayloadJson: string;
}
export interface ModelRunRecoverySummary {
  interruptedRuns: number;
  recoverableRuns: RecoverableModelRun[];
}
export interface ToolDenialAuditRequest extends StudentScopeRequest {
  runId: string;
  toolCallId: string;
  toolName: string;
  risk: "read" | "write" | "external";
  reason: "approval_required" | "skill_tool_denied" | "unknown_tool" | "scope_denied";
  occurredAt: string;
}
export interface AgentAuditEventRequest extends StudentScopeRequest {
  eventId: string;
  runId: string;
  eventType: string;
  outcome: string;
  relatedId?: string;
  detailIds: string[];
  occurredAt: string;
}

export interface EvidenceDescriptor {
  id: string;
  displayName: string;
  kind: EvidenceKind;
  immutable: true;
  contentRef: string;
}
export interface ImportedLocalEvidence {
  evidence: EvidenceDescriptor;
  mediaType: string;
  dataBase64?: string;
  extractedText?: string;
  extractionStatus: "text" | "title_only" | "unreadable";
  sha256: string;
  byteLength: number;
  importedAt: string;
  storedRelativePath: string;
}
export interface ImportRemoteEvidenceRequest extends StudentScopeRequest {
  importedAt: string;
  displayName: string;
  dataBase64: string;
}
export interface ImportLocalEvidenceRequest extends StudentScopeRequest {
  importedAt: string;
  paths?: string[] | null;
}
export interface EvidenceBatchImportResult {
  imported: ImportedLocalEvidence[];
  failures: { displayName: string; message: string }[];
}
export interface LoadImportedAudioEvidenceRequest extends StudentScopeRequest {
  evidenceId: string;
}

export interface PhoneUploadedImage {
  evidenceId: string;
  displayName: string;
  mediaType: string;
  byteLength: number;
  uploadedAt: string;
}
export interface PhoneUploadSession {
  sessionId: string;
  uploadUrl: string;
  expiresAt: string;
  status: "active" | "complete" | "expired" | "revoked";
  maxUploads: number;
  uploadedCount: number;
  uploaded: PhoneUploadedImage[];
}
export interface LoadPhoneUploadedImageRequest extends StudentScopeRequest {
  sessionId: string;
  evidenceId: string;
}
export interface ImportedImageEvidence {
  evidence: EvidenceDescriptor;
  mediaType: string;
  dataBase64: string;
  sha256: string;
  byteLength: number;
  importedAt: string;
}

export interface SupportComponentActionResult {
  componentId: string;
  displayName: string;
  activeVersion: string;
  previousVersion?: string | null;
  action: string;
  state: string;
  payloadText: string;
}
export interface SupportComponentStatus {
  componentId: string;
  displayName: string;
  availableVersion: string;
  activeVersion?: string | null;
  previousVersion?: string | null;
  state: "missing" | "ready" | "update_available";
}
export interface KnowledgePackActionResult {
  packId: string;
  displayName: string;
  activeVersion?: string | null;
  previousVersion?: string | null;
  action: string;
  state: string;
  installedBytes: number;
  entryCount: number;
}
export interface KnowledgePackStatus {
  packId: string;
  displayName: string;
  activeVersion?: string | null;
  previousVersion?: string | null;
  state: "missing" | "ready" | "broken";
  installedBytes: number;
  entryCount: number;
}
export interface KnowledgePackEntry {
  term: string;
  phonetic?: string | null;
  partOfSpeech?: string | null;
  meaning: string;
  examples: string[];
  wordFamily: string[];
}
export interface KnowledgePackSearchHit {
  packId: string;
  sourceTitle: string;
  entry: KnowledgePackEntry;
}
