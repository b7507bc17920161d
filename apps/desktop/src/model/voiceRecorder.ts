// The microphone recorder: the page's MediaRecorder where it records, else a
// PCM recorder over Web Audio that delivers one WAV when it stops (WebKitGTK
// refuses MediaRecorder but has getUserMedia and Web Audio).
import { encodeWav, wavMediaType } from "./audioWav";

export interface MediaStreamLike {
  getTracks(): Array<{ stop(): void }>;
}

export interface VoiceRecorder {
  readonly state: "inactive" | "recording" | "paused";
  readonly mimeType: string;
  ondataavailable: ((event: { data: Blob }) => void) | null;
  onstop: (() => void) | null;
  start(timesliceMs: number): void;
  stop(): void;
}

export interface MicrophoneFacilities {
  getUserMedia?: (constraints: { audio: Record<string, unknown> }) => Promise<MediaStreamLike>;
  createRecorder?: (stream: MediaStreamLike) => VoiceRecorder;
}

interface AudioNodeLike {
  connect(target: unknown): void;
  disconnect(): void;
}

interface ProcessorNode extends AudioNodeLike {
  onaudioprocess: ((event: { inputBuffer: { getChannelData(channel: number): Float32Array } }) => void) | null;
}

interface CaptureContext {
  readonly sampleRate: number;
  readonly destination: unknown;
  createMediaStreamSource(stream: MediaStreamLike): AudioNodeLike;
  createScriptProcessor(bufferSize: number, inputs: number, outputs: number): ProcessorNode;
  close(): Promise<void>;
}

interface RecorderPage {
  navigator?: { mediaDevices?: { getUserMedia?: (constraints: unknown) => Promise<MediaStreamLike> } };
  MediaRecorder?: (new (stream: MediaStreamLike) => VoiceRecorder) & { isTypeSupported?(type: string): boolean };
  AudioContext?: new () => CaptureContext;
  webkitAudioContext?: new () => CaptureContext;
}

/** Records the stream's first channel as PCM and answers it as one WAV at the stop. */
export function createPcmRecorder(stream: MediaStreamLike, Context: new () => CaptureContext): VoiceRecorder {
  let context: CaptureContext | null = null;
  let source: AudioNodeLike | null = null;
  let processor: ProcessorNode | null = null;
  const pieces: Float32Array[] = [];
  const recorder: VoiceRecorder & { state: VoiceRecorder["state"] } = {
    state: "inactive",
    mimeType: wavMediaType,
    ondataavailable: null,
    onstop: null,
    start() {
      context = new Context();
      source = context.createMediaStreamSource(stream);
      processor = context.createScriptProcessor(4096, 1, 1);
      processor.onaudioprocess = (event) => pieces.push(Float32Array.from(event.inputBuffer.getChannelData(0)));
      source.connect(processor);
      processor.connect(context.destination);
      recorder.state = "recording";
    },
    stop() {
      if (recorder.state !== "recording" || context === null) return;
      recorder.state = "inactive";
      processor?.disconnect();
      source?.disconnect();
      const rate = Math.round(context.sampleRate);
      context.close().catch(() => undefined);
      const length = pieces.reduce((sum, piece) => sum + piece.length, 0);
      if (length > 0) {
        const samples = new Float32Array(length);
        let offset = 0;
        for (const piece of pieces) {
          samples.set(piece, offset);
          offset += piece.length;
        }
        recorder.ondataavailable?.({ data: encodeWav([samples], rate) });
      }
      recorder.onstop?.();
    },
  };
  return recorder;
}

export function pageMicrophone(page = globalThis as unknown as RecorderPage): MicrophoneFacilities {
  const devices = page.navigator?.mediaDevices;
  // WebKitGTK constructs a MediaRecorder but refuses to start it, and
  // supports none of these types; the PCM recorder then takes over.
  const Recorder = ["audio/webm", "audio/mp4", "audio/ogg"].some((type) => page.MediaRecorder?.isTypeSupported?.(type) === true)
    ? page.MediaRecorder
    : undefined;
  const Context = page.AudioContext ?? page.webkitAudioContext;
  if (devices?.getUserMedia === undefined || (Recorder === undefined && Context === undefined)) return {};
  return {
    getUserMedia: (constraints) => devices.getUserMedia!.call(devices, constraints),
    createRecorder: (stream) => {
      if (Recorder !== undefined) {
        try {
          return new Recorder(stream);
        } catch (error) {
          if (Context === undefined) throw error;
        }
      }
      return createPcmRecorder(stream, Context!);
    },
  };
}
