// Binds voice input and the voice conversation to the controller's life:
// one set of references per controller, registered on the context for the
// run's completion and failure, released when it goes away. The consent
// dialog's answer reaches a recording that waited on it when the dialog closes.
import { useEffect, useMemo } from "react";
import { voiceConversationStatusText } from "../../rules/media/conversationVoice";
import { useSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import { createVoiceFlows } from "./voice";
import type { VoicePorts } from "./voice";

export function useVoice(context: ControllerContext, ports: VoicePorts) {
  const voice = useSlice(context.store, "voice");
  const { consentDialogOpen } = useSlice(context.store, "request");
  const flows = useMemo(() => createVoiceFlows(context, ports), [context, ports]);
  useEffect(() => {
    context.media.voice = flows;
    return () => {
      if (context.media.voice === flows) context.media.voice = null;
      flows.dispose();
    };
  }, [context, flows]);
  useEffect(() => {
    if (!consentDialogOpen) flows.cloudConsentAnswered(context.store.getState().preferences.cloudConsentAccepted);
  }, [context, flows, consentDialogOpen]);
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
    dismissVoiceError: flows.dismissVoiceError,
    speakVoiceReply: flows.speakVoiceReply,
    voiceRunFailed: flows.voiceRunFailed,
  };
}
