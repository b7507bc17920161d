import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createVoiceFlows, voiceRunFailedText } from "../../../src/controller/media/voice";
import type { VoicePorts } from "../../../src/controller/media/voice";
import type { SpeakOptions } from "../../../src/model/speechPlayback";
import type { VoiceRecorder } from "../../../src/model/voiceRecorder";
import { platformGuidanceTexts } from "../../../src/rules/settings/platformGuidance";
import { setSlice } from "../../../src/store/store";
import { advanceClock, fakeContext } from "../fakeContext";
import type { FakeContext } from "../fakeContext";

interface Harness {
  context: FakeContext;
  flows: ReturnType<typeof createVoiceFlows>;
  ports: VoicePorts & { composerText: string; spoken: Array<{ text: string; options: SpeakOptions }> };
  recorders: VoiceRecorder[];
  trackStops: number;
}

function harness(options: { consent?: boolean; refuse?: string } = {}): Harness {
  const context = fakeContext({});
  const recorders: VoiceRecorder[] = [];
  const h = { context, recorders, trackStops: 0 } as Harness;
  const ports = {
    composerText: "",
    spoken: [] as Array<{ text: string; options: SpeakOptions }>,
    composer: { text: () => ports.composerText, setText: (text: string) => void (ports.composerText = text), focus: vi.fn() },
    currentStudentId: () => "student-local",
    cloudConsentGiven: vi.fn(() => options.consent ?? true),
    askCloudConsent: vi.fn(),
    submitDeferred: vi.fn(),
    microphone: {
      getUserMedia: vi.fn(async () => {
        if (options.refuse !== undefined) throw Object.assign(new Error("refused"), { name: options.refuse });
        return { getTracks: () => [{ stop: () => void (h.trackStops += 1) }] };
      }),
      createRecorder: () => {
        const recorder: VoiceRecorder & { state: VoiceRecorder["state"] } = {
          state: "inactive",
          mimeType: "audio/webm;codecs=opus",
          ondataavailable: null,
          onstop: null,
          start: () => void (recorder.state = "recording"),
          stop: () => {
            recorder.state = "inactive";
            recorder.ondataavailable?.({ data: new Blob([new Uint8Array(10)]) });
            recorder.onstop?.();
          },
        };
        recorders.push(recorder);
        return recorder;
      },
    },
    toWav: vi.fn(async (recording: Blob) => new Blob([await recording.arrayBuffer()], { type: "audio/wav" })),
    transcribe: vi.fn(async () => ({ text: "这道题怎么做" })),
    speech: { stopAll: vi.fn(), speak: vi.fn((text: string, speakOptions: SpeakOptions) => void ports.spoken.push({ text, options: speakOptions })) },
  };
  h.ports = ports as Harness["ports"];
  h.flows = createVoiceFlows(context, h.ports);
  return h;
}

const voice = (h: Harness) => h.context.store.getState().voice;

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] }));
afterEach(() => vi.useRealTimers());

describe("voice input", () => {
  it("starts and stops with two presses; the transcript goes below the typed text", async () => {
    const h = harness();
    h.ports.composerText = "  已经写的内容 ";
    await h.flows.toggleVoiceInput();
    expect(voice(h).inputStatus).toBe("recording");
    expect(h.ports.microphone!.getUserMedia).toHaveBeenCalledWith({ audio: { echoCancellation: true, noiseSuppression: true, channelCount: 1 } });
    advanceClock(h.context, 4_200);
    await vi.advanceTimersByTimeAsync(250);
    expect(voice(h).recordingSeconds).toBe(4);
    await h.flows.toggleVoiceInput();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.ports.transcribe).toHaveBeenCalledWith(expect.any(Blob), 4_200);
    expect((h.ports.toWav as ReturnType<typeof vi.fn>).mock.calls[0]![0].type).toBe("audio/webm;codecs=opus");
    expect(h.ports.composerText).toBe("已经写的内容\n这道题怎么做");
    expect(voice(h)).toMatchObject({ inputStatus: "idle", recordingSeconds: 0 });
    expect(h.ports.composer.focus).toHaveBeenCalled();
    expect(h.trackStops).toBe(1);
  });

  it("stops by itself at 30 seconds and declares 30,000 ms", async () => {
    const h = harness();
    await h.flows.toggleVoiceInput();
    advanceClock(h.context, 31_000);
    await vi.advanceTimersByTimeAsync(250);
    expect(h.ports.transcribe).toHaveBeenCalledWith(expect.any(Blob), 30_000);
  });

  it("throws a cancelled recording away", async () => {
    const h = harness();
    h.ports.composerText = "原文";
    await h.flows.toggleVoiceInput();
    h.flows.cancelRecording();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.ports.transcribe).not.toHaveBeenCalled();
    expect(h.ports.composerText).toBe("原文");
    expect(voice(h).inputStatus).toBe("idle");
  });

  it.each<[string | undefined, (h: Harness) => string]>([
    ["NotAllowedError", (h) => platformGuidanceTexts(h.context.store.getState().platform).microphonePermission],
    ["NotFoundError", () => "refused"],
  ])("a microphone refused with %s shows its text", async (name, text) => {
    const h = harness({ refuse: name });
    await h.flows.toggleVoiceInput();
    expect(voice(h)).toMatchObject({ inputStatus: "failed", error: text(h) });
  });

  it("names a page without microphone", async () => {
    const h = harness();
    h.ports.microphone = {};
    const flows = createVoiceFlows(h.context, h.ports);
    await flows.toggleVoiceInput();
    expect(voice(h).error).toBe(platformGuidanceTexts(h.context.store.getState().platform).audioUnavailable);
  });

  it("shows a failed transcription, with its fallback text", async () => {
    const h = harness();
    (h.ports.transcribe as ReturnType<typeof vi.fn>).mockRejectedValueOnce(new Error(""));
    await h.flows.toggleVoiceInput();
    h.flows.stopRecording();
    await vi.advanceTimersByTimeAsync(0);
    expect(voice(h)).toMatchObject({ inputStatus: "failed", error: "语音转写失败，请稍后重试" });
  });

  it("cannot start while a run is running, but still stops a recording", async () => {
    const h = harness();
    await h.flows.toggleVoiceInput();
    setSlice(h.context.store, "runStatus", "running");
    await h.flows.toggleVoiceInput();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.ports.transcribe).toHaveBeenCalledTimes(1);
    await h.flows.toggleVoiceInput();
    expect(h.recorders).toHaveLength(1);
  });

  it("asks for the cloud consent first and records once it is given", async () => {
    const h = harness({ consent: false });
    await h.flows.toggleVoiceInput();
    expect(h.ports.askCloudConsent).toHaveBeenCalled();
    expect(h.recorders).toHaveLength(0);
    h.ports.cloudConsentGiven = () => true;
    h.flows.cloudConsentAnswered(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(voice(h).inputStatus).toBe("recording");
  });
});

describe("the voice conversation", () => {
  it("listens, submits the transcript without a goal confirmation and thinks", async () => {
    const h = harness();
    h.flows.toggleVoiceConversation();
    expect(voice(h).conversationState).toBe("listening");
    await vi.advanceTimersByTimeAsync(0);
    expect(voice(h).inputStatus).toBe("recording");
    h.flows.stopRecording();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.ports.submitDeferred).toHaveBeenCalledWith({ studentId: "student-local", prompt: "这道题怎么做", autoConfirmTaskGoal: true });
    expect(voice(h).conversationState).toBe("thinking");
  });

  it("speaks the reply collapsed and cut to 1,800 characters, then listens again 250 ms later", async () => {
    const h = harness();
    h.flows.toggleVoiceConversation();
    await vi.advanceTimersByTimeAsync(0);
    h.flows.stopRecording();
    await vi.advanceTimersByTimeAsync(0);
    h.flows.speakVoiceReply(`第一行\n\n  第二行\t${"长".repeat(2_000)}`);
    expect(voice(h).conversationState).toBe("speaking");
    const { text, options } = h.ports.spoken[0]!;
    expect(text.startsWith("第一行 第二行 长")).toBe(true);
    expect(text).toHaveLength(1_800);
    expect(options.language).toBe("zh-CN");
    options.onFinished!();
    expect(voice(h).conversationState).toBe("listening");
    await vi.advanceTimersByTimeAsync(249);
    expect(h.recorders).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.recorders).toHaveLength(2);
  });

  it("a press while speaking interrupts the speech and listens", async () => {
    const h = harness();
    h.flows.toggleVoiceConversation();
    await vi.advanceTimersByTimeAsync(0);
    h.flows.stopRecording();
    await vi.advanceTimersByTimeAsync(0);
    h.flows.speakVoiceReply("回答");
    await h.flows.toggleVoiceInput();
    expect(h.ports.speech!.stopAll).toHaveBeenCalled();
    expect(voice(h)).toMatchObject({ conversationState: "listening", inputStatus: "recording" });
  });

  it("a run failure or a speech failure ends the conversation with its text", async () => {
    const h = harness();
    h.flows.toggleVoiceConversation();
    await vi.advanceTimersByTimeAsync(0);
    h.flows.voiceRunFailed();
    expect(voice(h)).toMatchObject({ conversationState: "failed", inputStatus: "failed", error: voiceRunFailedText });
    expect(h.flows.refs.voiceConversationActive).toBe(false);

    const speaking = harness();
    speaking.flows.toggleVoiceConversation();
    speaking.flows.speakVoiceReply("回答");
    speaking.ports.spoken[0]!.options.onError!();
    expect(voice(speaking).error).toBe("系统朗读暂时不可用，文字回答已经保留，您仍可继续使用单次语音输入。");
  });

  it("declining the consent while starting the conversation switches it off", async () => {
    const h = harness({ consent: false });
    h.flows.toggleVoiceConversation();
    await vi.advanceTimersByTimeAsync(0);
    h.flows.cloudConsentAnswered(false);
    expect(voice(h).conversationState).toBe("off");
    expect(h.flows.refs.voiceConversationActive).toBe(false);
  });

  it("ending it while transcribing fills the composer without submitting", async () => {
    const h = harness();
    let finish: (value: { text: string }) => void = () => undefined;
    h.ports.transcribe = vi.fn(() => new Promise<{ text: string }>((resolve) => (finish = resolve)));
    h.flows.toggleVoiceConversation();
    await vi.advanceTimersByTimeAsync(0);
    h.flows.stopRecording();
    await vi.advanceTimersByTimeAsync(0);
    h.flows.endVoiceConversation();
    finish({ text: "后来的文字" });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.ports.composerText).toBe("后来的文字");
    expect(h.ports.submitDeferred).not.toHaveBeenCalled();
    expect(voice(h).conversationState).toBe("off");
  });
});
