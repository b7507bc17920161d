// Voice input and the hands-free voice conversation: record at most 30
// seconds, transcribe, fill the composer or submit at once, speak the answer
// and listen again. The references are read at the moment each step goes on,
// so ending the conversation mid-way stops the loop where it stands.
import { failureTextOr } from "../../infrastructure/failureText";
import { recordingToWav } from "../../model/audioWav";
import { speakText, stopAllSpeech } from "../../model/speechPlayback";
import type { SpeakOptions } from "../../model/speechPlayback";
import { transcribeAudio } from "../../model/transcription";
import { pageMicrophone } from "../../model/voiceRecorder";
import type { MediaStreamLike, MicrophoneFacilities, VoiceRecorder } from "../../model/voiceRecorder";
import { voiceConversationReducer } from "../../model/voiceConversation";
import type { VoiceConversationAction } from "../../model/voiceConversation";
import { platformGuidanceTexts } from "../../rules/settings/platformGuidance";
import { patchSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import type { ComposerPort, VoicePort } from "./mediaFlowPorts";

export const maxRecordingMs = 30_000;
const tickMs = 250;
const listenAgainMs = 250;
const spokenLimit = 1_800;
export const voiceRunFailedText = "这次语音任务没有完成，文字和资料都已保留。请点击语音对话重新开始。";

export interface VoiceRefs {
  mediaRecorder: VoiceRecorder | null;
  mediaStream: MediaStreamLike | null;
  recordedChunks: Blob[];
  recordingStartedAt: number;
  recordingCancelled: boolean;
  recordingTimer: ReturnType<typeof setInterval> | null;
  voiceConversationActive: boolean;
  voiceAwaitingConsent: boolean;
}

export function createVoiceRefs(): VoiceRefs {
  return {
    mediaRecorder: null,
    mediaStream: null,
    recordedChunks: [],
    recordingStartedAt: 0,
    recordingCancelled: false,
    recordingTimer: null,
    voiceConversationActive: false,
    voiceAwaitingConsent: false,
  };
}

export interface VoicePorts extends VoicePort {
  composer: ComposerPort;
  currentStudentId(): string;
  microphone?: MicrophoneFacilities;
  toWav?: (recording: Blob) => Promise<Blob>;
  transcribe?: (wav: Blob, durationMs: number) => Promise<{ text: string }>;
  speech?: { stopAll(): void; speak(text: string, options: SpeakOptions): unknown };
  timers?: Pick<typeof globalThis, "setTimeout" | "setInterval" | "clearInterval">;
}

/** One controller's voice: its references and the handlers over them. */
export function createVoiceFlows(context: ControllerContext, ports: VoicePorts, refs: VoiceRefs = createVoiceRefs()) {
  const timers = ports.timers ?? globalThis;
  const speech = ports.speech ?? { stopAll: stopAllSpeech, speak: speakText };
  const voice = () => context.store.getState().voice;
  const patch = (values: Partial<ReturnType<typeof voice>>) => patchSlice(context.store, "voice", values);
  const dispatchVoice = (type: VoiceConversationAction["type"]) =>
    patch({ conversationState: voiceConversationReducer(voice().conversationState, { type }) });
  const nextTurn = (step: () => void, ms = 0) => timers.setTimeout(step, ms);

  function releaseRecorder(): void {
    if (refs.recordingTimer !== null) timers.clearInterval(refs.recordingTimer);
    refs.recordingTimer = null;
    for (const track of refs.mediaStream?.getTracks() ?? []) track.stop();
    refs.mediaStream = null;
    refs.mediaRecorder = null;
    refs.recordedChunks = [];
  }

  function failVoiceConversation(text: string): void {
    refs.voiceConversationActive = false;
    speech.stopAll();
    dispatchVoice("fail");
    patch({ inputStatus: "failed", error: text });
  }

  function fail(text: string): void {
    if (refs.voiceConversationActive) failVoiceConversation(text);
    else patch({ inputStatus: "failed", error: text });
  }

  async function recordingStopped(recorder: VoiceRecorder): Promise<void> {
    const cancelled = refs.recordingCancelled;
    const durationMs = Math.min(maxRecordingMs, context.now() - refs.recordingStartedAt);
    const recording = new Blob(refs.recordedChunks, { type: recorder.mimeType || "audio/webm" });
    releaseRecorder();
    if (cancelled) {
      patch({ inputStatus: "idle", recordingSeconds: 0 });
      return;
    }
    patch({ inputStatus: "transcribing" });
    if (refs.voiceConversationActive) dispatchVoice("transcription_started");
    try {
      const wav = await (ports.toWav ?? ((file: Blob) => recordingToWav(file)))(recording);
      const { text } = await (ports.transcribe ?? ((file: Blob, ms: number) => transcribeAudio(file, ms)))(wav, durationMs);
      const typed = ports.composer.text().trim();
      const composed = typed === "" ? text : `${typed}\n${text}`;
      ports.composer.setText(composed);
      patch({ inputStatus: "idle", recordingSeconds: 0 });
      if (refs.voiceConversationActive) {
        dispatchVoice("submitted");
        ports.submitDeferred({ studentId: ports.currentStudentId(), prompt: composed, autoConfirmTaskGoal: true });
        return;
      }
      nextTurn(() => ports.composer.focus());
    } catch (reason) {
      fail(failureTextOr(reason, "语音转写失败，请稍后重试"));
    }
  }

  async function startRecording(): Promise<void> {
    patch({ inputStatus: "requesting", error: "", recordingSeconds: 0 });
    refs.recordingCancelled = false;
    const guidance = platformGuidanceTexts(context.store.getState().platform);
    const microphone = ports.microphone ?? pageMicrophone();
    try {
      if (microphone.getUserMedia === undefined || microphone.createRecorder === undefined) throw new Error(guidance.audioUnavailable);
      const stream = await microphone.getUserMedia({ audio: { echoCancellation: true, noiseSuppression: true, channelCount: 1 } });
      refs.mediaStream = stream;
      const recorder = microphone.createRecorder(stream);
      refs.mediaRecorder = recorder;
      refs.recordedChunks = [];
      refs.recordingStartedAt = context.now();
      recorder.ondataavailable = (event) => {
        if (event.data.size > 0) refs.recordedChunks.push(event.data);
      };
      let handled = false;
      recorder.onstop = () => {
        if (handled) return;
        handled = true;
        void recordingStopped(recorder);
      };
      recorder.start(tickMs);
      patch({ inputStatus: "recording" });
      if (refs.voiceConversationActive) dispatchVoice("recording_started");
      refs.recordingTimer = timers.setInterval(() => {
        const seconds = Math.min(30, Math.floor((context.now() - refs.recordingStartedAt) / 1_000));
        patch({ recordingSeconds: seconds });
        if (seconds >= 30) stopRecording();
      }, tickMs);
    } catch (reason) {
      releaseRecorder();
      const refused = (reason as { name?: unknown } | null)?.name === "NotAllowedError";
      fail(refused ? guidance.microphonePermission : failureTextOr(reason, "无法启动录音"));
    }
  }

  function stopRecording(): void {
    if (refs.mediaRecorder?.state === "recording") refs.mediaRecorder.stop();
  }

  function cancelRecording(): void {
    refs.recordingCancelled = true;
    if (refs.mediaRecorder?.state === "recording") {
      refs.mediaRecorder.stop();
      return;
    }
    releaseRecorder();
    patch({ inputStatus: "idle", recordingSeconds: 0 });
  }

  async function toggleVoiceInput(): Promise<void> {
    if (voice().conversationState === "speaking") {
      speech.stopAll();
      dispatchVoice("interrupt");
    }
    const status = voice().inputStatus;
    if (status === "recording") {
      stopRecording();
      return;
    }
    if ((status !== "idle" && status !== "failed") || context.store.getState().runStatus === "running") return;
    if (!ports.cloudConsentGiven()) {
      refs.voiceAwaitingConsent = true;
      ports.askCloudConsent();
      return;
    }
    await startRecording();
  }

  function endVoiceConversation(): void {
    refs.voiceConversationActive = false;
    speech.stopAll();
    cancelRecording();
    dispatchVoice("stop");
  }

  function toggleVoiceConversation(): void {
    if (refs.voiceConversationActive) {
      endVoiceConversation();
      return;
    }
    refs.voiceConversationActive = true;
    patch({ error: "" });
    dispatchVoice("start");
    nextTurn(() => void flows.toggleVoiceInput());
  }

  /** Closes a voice failure notice: input back to idle and the conversation stopped. */
  function dismissVoiceError(): void {
    refs.voiceConversationActive = false;
    patch({ inputStatus: "idle", error: "" });
    dispatchVoice("stop");
  }

  /** The consent dialog's answer, for a recording that waited on it. */
  function cloudConsentAnswered(accepted: boolean): void {
    const waited = refs.voiceAwaitingConsent;
    refs.voiceAwaitingConsent = false;
    if (!waited) return;
    if (accepted) nextTurn(() => void flows.toggleVoiceInput());
    else endVoiceConversation();
  }

  function speakVoiceReply(replyText: string): void {
    dispatchVoice("response_ready");
    const spoken = replyText.replace(/\s+/g, " ").slice(0, spokenLimit);
    try {
      speech.speak(spoken, {
        language: "zh-CN",
        onFinished: () => {
          if (!refs.voiceConversationActive) return;
          dispatchVoice("speech_finished");
          nextTurn(() => void flows.toggleVoiceInput(), listenAgainMs);
        },
        onError: () => failVoiceConversation("系统朗读暂时不可用，文字回答已经保留，您仍可继续使用单次语音输入。"),
      });
    } catch (reason) {
      failVoiceConversation(failureTextOr(reason, "系统朗读暂时不可用，文字回答已经保留。"));
    }
  }

  /** A run of the conversation failed or was cancelled. */
  function voiceRunFailed(): void {
    if (refs.voiceConversationActive) failVoiceConversation(voiceRunFailedText);
  }

  /** The controller goes away: nothing keeps recording or talking. */
  function dispose(): void {
    refs.recordingCancelled = true;
    if (refs.mediaRecorder?.state === "recording") refs.mediaRecorder.stop();
    releaseRecorder();
    speech.stopAll();
  }

  // `toggleVoiceInput` is looked up here when a delayed step runs, so a step
  // scheduled earlier always calls the current handler.
  const flows = {
    refs,
    toggleVoiceInput,
    stopRecording,
    cancelRecording,
    toggleVoiceConversation,
    endVoiceConversation,
    failVoiceConversation,
    dismissVoiceError,
    speakVoiceReply,
    cloudConsentAnswered,
    voiceRunFailed,
    dispose,
  };
  return flows;
}

export type VoiceFlows = ReturnType<typeof createVoiceFlows>;

/** Whether the controller's voice conversation is on, read at this moment. */
export function voiceConversationActive(context: ControllerContext): boolean {
  return context.media.voice?.refs.voiceConversationActive === true;
}

/**
 * A run completed with `replyText` as its assistant message: an active voice
 * conversation speaks it and listens again. (Completion leaves out a
 * scheduled task's arrangement, which keeps the conversation thinking.)
 */
export function speakVoiceReply(context: ControllerContext, replyText: string): void {
  if (voiceConversationActive(context)) context.media.voice?.speakVoiceReply(replyText);
}

/** A run failed or was cancelled: an active voice conversation ends, keeping text and material. */
export function voiceRunFailed(context: ControllerContext): void {
  context.media.voice?.voiceRunFailed();
}
