import { describe, expect, it, vi } from "vitest";
import { pageMicrophone } from "../../src/model/voiceRecorder";

const stream = { getTracks: () => [] };

class FakeAudioContext {
  static last: FakeAudioContext;
  sampleRate = 48_000;
  destination = {};
  processor = { onaudioprocess: null as null | ((event: unknown) => void), connect: vi.fn(), disconnect: vi.fn() };
  closed = false;
  constructor() {
    FakeAudioContext.last = this;
  }
  createMediaStreamSource() {
    return { connect: vi.fn(), disconnect: vi.fn() };
  }
  createScriptProcessor() {
    return this.processor;
  }
  async close() {
    this.closed = true;
  }
}

function recorderClass(supported: boolean) {
  return Object.assign(
    class {
      state = "inactive";
      mimeType = "audio/webm;codecs=opus";
    },
    { isTypeSupported: (type: string) => supported && type === "audio/webm" },
  );
}

const page = (supported: boolean) => ({
  navigator: { mediaDevices: { getUserMedia: async () => stream } },
  MediaRecorder: recorderClass(supported),
  AudioContext: FakeAudioContext,
});

describe("pageMicrophone", () => {
  it("uses MediaRecorder where it records webm", () => {
    const recorder = pageMicrophone(page(true) as never).createRecorder!(stream);
    expect(recorder.mimeType).toBe("audio/webm;codecs=opus");
  });

  it("falls back to PCM over Web Audio where no type records, delivering one WAV at the context's rate", async () => {
    const recorder = pageMicrophone(page(false) as never).createRecorder!(stream);
    const chunks: Blob[] = [];
    const stopped = vi.fn();
    recorder.ondataavailable = (event) => chunks.push(event.data);
    recorder.onstop = stopped;
    recorder.start(250);
    expect(recorder.state).toBe("recording");
    const deliver = (samples: number) =>
      FakeAudioContext.last.processor.onaudioprocess!({ inputBuffer: { getChannelData: () => new Float32Array(samples).fill(0.5) } });
    deliver(4096);
    deliver(100);
    recorder.stop();
    expect(stopped).toHaveBeenCalledTimes(1);
    expect(FakeAudioContext.last.closed).toBe(true);
    expect(chunks).toHaveLength(1);
    const wav = new DataView(await chunks[0]!.arrayBuffer());
    expect([chunks[0]!.type, wav.getUint32(24, true), wav.getUint32(40, true)]).toEqual(["audio/wav", 48_000, 4_196 * 2]);
  });

  it("offers nothing without getUserMedia", () => {
    expect(pageMicrophone({ AudioContext: FakeAudioContext } as never)).toEqual({});
  });
});
