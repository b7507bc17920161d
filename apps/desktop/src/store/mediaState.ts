// The controller's state of the media channels: updates, evidence import and
// the retry list, phone upload, pictures and voice.
import type { PendingTranscription } from "../rules/media/audioTranscriptionRecovery";
import type { UpdateReminder } from "../rules/updates/applicationUpdateReminder";
import type { ApplicationUpdateStatus, PhoneUploadSession } from "../infrastructure/nativeCommandTypes";
import type { AspectRatio } from "../model/imageGeneration";
import type { VoiceConversationState } from "../model/voiceConversation";

export interface UpdateSlice {
  status: ApplicationUpdateStatus | null;
  actionStatus: "idle" | "checking" | "installing" | "failed";
  error: string;
  snooze: UpdateReminder | null;
}

export type EvidenceImportStatus = "idle" | "selecting" | "transcribing" | "failed";

export interface EvidenceImportSlice {
  status: EvidenceImportStatus;
  message: string;
  pendingTranscriptions: PendingTranscription[];
  /** The storage key of the pair the list in memory belongs to. */
  transcriptionScopeKey: string;
  dropHighlight: boolean;
}

export interface PhoneUploadSlice {
  open: boolean;
  status: "idle" | "starting" | "active" | "failed";
  session: PhoneUploadSession | null;
  qr: string;
  error: string;
}

export interface GeneratedImage {
  runId: string;
  studentId: string;
  taskId: string;
  prompt: string;
  dataUrl: string;
  relativePath: string;
  width: number;
  height: number;
}

export interface ImageGenerationSlice {
  promptDraft: { prompt: string; aspectRatio: AspectRatio } | null;
  generatedImage: GeneratedImage | null;
}

export type VoiceInputStatus = "idle" | "requesting" | "recording" | "transcribing" | "failed";

export interface VoiceSlice {
  inputStatus: VoiceInputStatus;
  recordingSeconds: number;
  error: string;
  conversationState: VoiceConversationState;
}

export interface MediaState {
  updates: UpdateSlice;
  evidenceImport: EvidenceImportSlice;
  phoneUpload: PhoneUploadSlice;
  imageGeneration: ImageGenerationSlice;
  voice: VoiceSlice;
}

export function initialMediaState(snooze: UpdateReminder | null = null): MediaState {
  return {
    updates: { status: null, actionStatus: "idle", error: "", snooze },
    evidenceImport: { status: "idle", message: "", pendingTranscriptions: [], transcriptionScopeKey: "", dropHighlight: false },
    phoneUpload: { open: false, status: "idle", session: null, qr: "", error: "" },
    imageGeneration: { promptDraft: null, generatedImage: null },
    voice: { inputStatus: "idle", recordingSeconds: 0, error: "", conversationState: "off" },
  };
}
