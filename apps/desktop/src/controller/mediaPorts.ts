// What the media flows use of the submission and run flows (attachments,
// the composer, the conversation, runs). Those flows hand these in; tests
// hand in fakes.
import type { EvidenceDescriptor, ImportedImageEvidence, ImportedLocalEvidence } from "../infrastructure/nativeCommandTypes";

export interface TextAttachment {
  evidence: EvidenceDescriptor;
  text: string;
  sha256: string;
  byteLength: number;
  importedAt: string;
}

export type ImageAttachment = ImportedImageEvidence;

export interface ImportedEvidenceSplit {
  text: TextAttachment[];
  images: ImageAttachment[];
  audio: ImportedLocalEvidence[];
  unreadableNames: string[];
}

export interface AttachmentPort {
  texts(): TextAttachment[];
  images(): ImageAttachment[];
  /** Replaces both lists at once. */
  set(texts: TextAttachment[], images: ImageAttachment[]): void;
  split(imported: ImportedLocalEvidence[]): ImportedEvidenceSplit;
  merge<T extends { evidence: { id: string } }>(current: readonly T[], incoming: readonly T[]): T[];
}

export interface ComposerPort {
  text(): string;
  setText(text: string): void;
  focus(): void;
}

/** The task the picture or a voice request belongs to. */
export interface RunPort {
  /** Appends a user message and, 1 ms later, an assistant reply to the current student's conversation. */
  appendExchange(userText: string, assistantText: string, taskId: string): void;
  startRunActivities(runId: string, skillName: string, modelName: string, modelDetail: string): void;
  finishRunActivities(status: "completed" | "failed"): void;
  setRunNotice(text: string): void;
}

export interface VoicePort {
  /** Whether the cloud-AI consent has been given. */
  cloudConsentGiven(): boolean;
  /** Opens the consent dialog. */
  askCloudConsent(): void;
  /** Submits a spoken request without waiting for the goal confirmation. */
  submitDeferred(request: { studentId: string; prompt: string; autoConfirmTaskGoal: true }): void;
}
