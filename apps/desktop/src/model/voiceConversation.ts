// The hands-free conversation's state: it only reports where the loop is;
// whether a step of the loop happens is decided by the controller's flag.

export type VoiceConversationState = "off" | "listening" | "transcribing" | "thinking" | "speaking" | "failed";

export type VoiceConversationAction = {
  type:
    | "start"
    | "recording_started"
    | "transcription_started"
    | "submitted"
    | "response_ready"
    | "speech_finished"
    | "interrupt"
    | "stop"
    | "fail";
};

export const initialVoiceConversationState: VoiceConversationState = "off";

export function voiceConversationReducer(state: VoiceConversationState, action: VoiceConversationAction): VoiceConversationState {
  switch (action.type) {
    case "start":
    case "recording_started":
    case "speech_finished":
      return "listening";
    case "transcription_started":
      return "transcribing";
    case "submitted":
      return "thinking";
    case "response_ready":
      return "speaking";
    case "interrupt":
      return state === "off" ? "off" : "listening";
    case "stop":
      return "off";
    case "fail":
      return "failed";
    default:
      return state;
  }
}
