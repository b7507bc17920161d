// Binds voice input and the voice conversation to the controller's life:
// one set of references per controller, released when it goes away.
import { useEffect, useMemo } from "react";
import { voiceConversationStatusText } from "../conversationVoice";
import { useSlice } from "../store/store";
import type { ControllerContext } from "./context";
import { createVoiceFlows } from "./voice";
import type { VoicePorts } from "./voice";

const unavailable: VoicePorts = {
  composer: { text: () => "", setText: () => undefined, focus: () => undefined },
  currentStudentId: () => "",
  cloudConsentGiven: () => false,
  askCloudConsent: () => undefined,
  submitDeferred: () => undefined,
};

export function useVoice(context: ControllerContext, ports: VoicePorts | undefined) {
  const voice = useSlice(context.store, "voice");
  const flows = useMemo(() => createVoiceFlows(context, ports ?? unavailable), [context, ports]);
  useEffect(() => () => flows.dispose(), [flows]);
  return {
    voiceInputStatus: voice.inputStatus,
    recordingSeconds: voice.recordingSeconds,
    voiceError: voice.error,
    voiceConversationState: voice.conversationState,
    voiceConversationStatus: voiceConversationStatusText(voice.conversationState),
    toggleVoiceInput: flows.toggleVoiceInput,
    stopRecording: flows.stopRecording,
    cancelRecording: flows.cancelRecording,
    toggleVoiceConversation: flows.toggleVoiceConversation,
    endVoiceConversation: flows.endVoiceConversation,
    failVoiceConversation: flows.failVoiceConversation,
    speakVoiceReply: flows.speakVoiceReply,
    voiceCloudConsentAnswered: flows.cloudConsentAnswered,
    voiceRunFailed: flows.voiceRunFailed,
  };
}
