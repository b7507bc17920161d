// What the media flows use of the submission and run flows (attachments,
// the composer, the conversation, runs, the consent). `createMediaPorts`
// builds them over the controller's context by calling those flows; tests
// hand in fakes.
import type { ImportedLocalEvidence } from "../infrastructure/nativeCommandTypes";
import type { ImageAttachment, ImportedEvidenceSplit, TextAttachment } from "../evidenceAttachments";
import { mergeAttachments, splitImportedEvidence } from "../evidenceAttachments";
import { finishRunActivities, initialRunActivities, withActivityDetail } from "../runActivity";
import { patchSlice } from "../store/store";
import type { ControllerContext } from "./context";
import { currentConversationOf } from "./currentScope";
import { setComposerText } from "./drafts";
import type { EvidenceImportPorts } from "./evidenceImport";
import { appendExchange, isoNow } from "./exchange";
import type { ImageGenerationPorts } from "./imageGeneration";
import type { PhoneUploadPorts } from "./phoneUpload";
import { currentTaskOf } from "./taskNavigation";
import type { VoicePorts } from "./voice";
import { openWorkspaceSetup } from "./workspaceSetup";
import { workspaceUsable } from "./workspaceStatus";

export type { ImageAttachment, ImportedEvidenceSplit, TextAttachment } from "../evidenceAttachments";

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

/** Every port of the media flows in one value. */
export type MediaPorts = EvidenceImportPorts & PhoneUploadPorts & ImageGenerationPorts & VoicePorts;

export function createMediaPorts(context: ControllerContext): MediaPorts {
  const { store } = context;
  const state = () => store.getState();
  return {
    attachments: {
      texts: () => state().composer.attachedTextEvidence,
      images: () => state().composer.attachedImageEvidence,
      set: (texts, images) => patchSlice(store, "composer", { attachedTextEvidence: texts, attachedImageEvidence: images }),
      split: splitImportedEvidence,
      merge: mergeAttachments,
    },
    // The current student, once it has its conversation: what it brings in
    // or asks for is recorded there.
    scope() {
      const { product } = state();
      if (currentConversationOf(product) === undefined) return null;
      return { workspaceId: product.workspace.id, studentId: product.workspace.currentStudentId };
    },
    workspaceUsable: () => workspaceUsable(state().workspace.location),
    openWorkspaceSetup: () => openWorkspaceSetup(context),
    clearImportNotice: () => patchSlice(store, "evidenceImport", { status: "idle", message: "" }),
    currentTask: () => currentTaskOf(state()),
    selectTask: (taskId) => patchSlice(store, "navigation", { selectedTaskId: taskId, freshTask: false }),
    appendExchange: (userText, assistantText, taskId) => appendExchange(context, userText, assistantText, taskId),
    startRunActivities(runId, skillName, modelName, modelDetail) {
      const activities = initialRunActivities({
        runId,
        sourceCount: 0,
        skillName,
        ordinaryMode: true,
        modelName,
        occurredAt: isoNow(context),
      });
      patchSlice(store, "request", { workContext: null, runActivities: withActivityDetail(activities, "model", modelDetail) });
    },
    finishRunActivities(status) {
      const activities = finishRunActivities(state().request.runActivities, status, isoNow(context));
      patchSlice(store, "request", { runActivities: activities });
    },
    setRunNotice: (runNotice) => patchSlice(store, "request", { runNotice }),
    composer: {
      text: () => state().composer.composerText,
      setText: (text) => setComposerText(context, text),
      focus: () => context.session.composerInput?.focus(),
    },
    currentStudentId: () => state().product.workspace.currentStudentId,
    cloudConsentGiven: () => state().preferences.cloudConsentAccepted,
    askCloudConsent: () => patchSlice(store, "request", { consentDialogOpen: true }),
    // The request hook submits it through `submitPrompt` on the next turn.
    submitDeferred: (deferredSubmission) => patchSlice(store, "request", { deferredSubmission }),
  };
}
