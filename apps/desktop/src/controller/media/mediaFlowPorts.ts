// What the media flows use of the submission and run flows: attachments,
// the composer, the conversation and runs, the consent. The flows ask for
// these ports; `createMediaPorts` builds them, tests hand in fakes.
import type { ImportedLocalEvidence } from "../../infrastructure/nativeCommandTypes";
import type { ImageAttachment, ImportedEvidenceSplit, TextAttachment } from "../../rules/media/evidenceAttachments";

export type { ImageAttachment, ImportedEvidenceSplit, TextAttachment } from "../../rules/media/evidenceAttachments";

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
