// Values of the media flows that guard work or outlive a redraw: read and
// written synchronously, never drawn.

export interface PhoneUploadScope {
  workspaceId: string;
  studentId: string;
}

/** What a run's end and the page hook reach of the voice flows on screen. */
export interface ShownVoice {
  refs: { voiceConversationActive: boolean };
  toggleVoiceInput(): Promise<void>;
  stopRecording(): void;
  cancelRecording(): void;
  toggleVoiceConversation(): void;
  endVoiceConversation(): void;
  speakVoiceReply(replyText: string): void;
  voiceRunFailed(): void;
}

export interface MediaRefs {
  updateOperation: "idle" | "checking" | "installing";
  lastUpdateCheckAt: number;
  phoneUploadGeneration: number;
  phoneUploadSessionId: string | null;
  phoneUploadScope: PhoneUploadScope | null;
  phoneUploadSeenIds: Set<string>;
  /** The voice handlers of the controller on screen, for the run's completion and failure. */
  voice: ShownVoice | null;
}

export function createMediaRefs(): MediaRefs {
  return {
    updateOperation: "idle",
    lastUpdateCheckAt: 0,
    phoneUploadGeneration: 0,
    phoneUploadSessionId: null,
    phoneUploadScope: null,
    phoneUploadSeenIds: new Set(),
    voice: null,
  };
}
