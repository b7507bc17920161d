// The media handlers and fields the validation-only page hook offers, under
// the controller's names. Voice handlers reach the flows of the controller
// on screen, so a browser test drives the same recorder the page shows.
import type { ControllerContext } from "../context";
import { importEvidenceFiles, retryAudioTranscription } from "./evidenceImport";
import { runImageGeneration } from "./imageGeneration";
import { installKnowledgePack, offerKnowledgePack } from "../vocabulary/knowledgePacks";
import type { KnowledgePackOffer } from "../vocabulary/knowledgePacks";
import type { ShownVoice } from "./mediaRefs";
import { createMediaPorts } from "./mediaPorts";
import { closePhoneUpload, startPhoneUpload } from "./phoneUpload";
import { checkForUpdate, installUpdate, snoozeUpdate, updateNoticeVisible, updateWaitReasonOf } from "../automations/updates";

type Handler = (context: ControllerContext, ...args: never[]) => unknown;

const voiceHandler =
  (name: "toggleVoiceInput" | "stopRecording" | "cancelRecording" | "toggleVoiceConversation" | "endVoiceConversation") =>
  (context: ControllerContext): unknown => {
    const flows: ShownVoice | null = context.media.voice;
    if (flows === null) throw new Error("语音功能尚未就绪");
    return flows[name]();
  };

export const mediaHandlers: Record<string, Handler> = {
  importEvidenceFiles: (context, paths: string[] = []) => importEvidenceFiles(context, paths, createMediaPorts(context)),
  retryAudioTranscription: (context, evidenceId: string) =>
    retryAudioTranscription(context, evidenceId, createMediaPorts(context)),
  runImageGeneration: (context) => runImageGeneration(context, createMediaPorts(context)),
  startPhoneUpload: (context) => startPhoneUpload(context, createMediaPorts(context)),
  closePhoneUpload,
  checkForUpdate,
  installUpdate: (context) => installUpdate(context, updateWaitReasonOf(context.store.getState())),
  snoozeUpdate,
  offerKnowledgePack: (context) => offerKnowledgePack(context),
  installKnowledgePack: async (context, offer: KnowledgePackOffer) => {
    if (offer.offered === null) throw new Error("没有可安装的英语知识包");
    return installKnowledgePack(context, offer.offered, offer.offeredStatus);
  },
  toggleVoiceInput: voiceHandler("toggleVoiceInput"),
  stopRecording: voiceHandler("stopRecording"),
  cancelRecording: voiceHandler("cancelRecording"),
  toggleVoiceConversation: voiceHandler("toggleVoiceConversation"),
  endVoiceConversation: voiceHandler("endVoiceConversation"),
};

export function mediaSnapshot(context: ControllerContext): Record<string, unknown> {
  const { evidenceImport, imageGeneration, phoneUpload, voice, updates } = context.store.getState();
  return {
    evidenceImportStatus: evidenceImport.status,
    evidenceImportMessage: evidenceImport.message,
    pendingTranscriptions: evidenceImport.pendingTranscriptions,
    dropHighlight: evidenceImport.dropHighlight,
    imagePromptDraft: imageGeneration.promptDraft,
    generatedImage: imageGeneration.generatedImage,
    phoneUploadOpen: phoneUpload.open,
    phoneUploadStatus: phoneUpload.status,
    phoneUploadSession: phoneUpload.session,
    phoneUploadQr: phoneUpload.qr,
    phoneUploadError: phoneUpload.error,
    voiceInputStatus: voice.inputStatus,
    recordingSeconds: voice.recordingSeconds,
    voiceError: voice.error,
    voiceConversationState: voice.conversationState,
    updateStatus: updates.status,
    updateActionStatus: updates.actionStatus,
    updateError: updates.error,
    updateSnooze: updates.snooze,
    updateWaitReason: updateWaitReasonOf(context.store.getState()),
    updateNoticeVisible: updateNoticeVisible(context),
  };
}
