// One shadowing block's recording: the microphone is held only while
// recording, stops itself after 15 s, and every answer is applied only while
// its attempt is the latest (a new target, a new start or removal make older
// answers harmless).
import { compareShadowingAttempt } from "./englishShadowing";
import type { ShadowingAttemptResult, ShadowingStatus } from "./englishShadowing";
import { failureMessage } from "./vocabularyModel";

export const autoStopMs = 15_000;
const minimumDurationMs = 250;
const maximumDurationMs = 30_000;
const permissionText = "没有获得麦克风权限。请在系统设置中允许澄栎使用麦克风后重试。";

export interface ShadowingView {
  status: ShadowingStatus;
  attemptResult: ShadowingAttemptResult | null;
  errorText: string;
  playbackUrl: string;
}

export const idleShadowing: ShadowingView = { status: "idle", attemptResult: null, errorText: "", playbackUrl: "" };

interface RecorderLike {
  readonly state: string;
  readonly mimeType: string;
  ondataavailable: ((event: { data: Blob }) => void) | null;
  onstop: (() => void) | null;
  start(): void;
  stop(): void;
}

interface StreamLike {
  getTracks(): { stop(): void }[];
}

/** The page's facilities, replaceable in tests. */
export interface ShadowingMedia {
  getMicrophone(): Promise<StreamLike>;
  createRecorder(stream: StreamLike): RecorderLike;
  createObjectURL(blob: Blob): string;
  revokeObjectURL(url: string): void;
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(timer: unknown): void;
}

export function pageShadowingMedia(page: typeof globalThis = globalThis): ShadowingMedia {
  return {
    getMicrophone: () => page.navigator.mediaDevices.getUserMedia({ audio: true }),
    createRecorder: (stream) => new page.MediaRecorder(stream as MediaStream) as unknown as RecorderLike,
    createObjectURL: (blob) => page.URL.createObjectURL(blob),
    revokeObjectURL: (url) => page.URL.revokeObjectURL(url),
    now: () => page.performance.now(),
    setTimeout: (run, ms) => page.setTimeout(run, ms),
    clearTimeout: (timer) => page.clearTimeout(timer as number),
  };
}

export interface ShadowingTranscriber {
  encodeRecordingAsWav(recording: Blob): Promise<Blob>;
  transcribeAudio(wav: Blob, durationMs: number): Promise<{ text: string }>;
}

export class ShadowingRecorder {
  private view: ShadowingView = idleShadowing;
  private attempt = 0;
  private recorder: RecorderLike | null = null;
  private stream: StreamLike | null = null;
  private timer: unknown = null;
  private target: string;

  constructor(
    target: string,
    private readonly media: ShadowingMedia,
    private readonly transcriber: ShadowingTranscriber,
    private readonly onChange: (view: ShadowingView) => void,
  ) {
    this.target = target;
  }

  private set(patch: Partial<ShadowingView>): void {
    this.view = { ...this.view, ...patch };
    this.onChange(this.view);
  }

  private release(): void {
    this.stream?.getTracks().forEach((track) => track.stop());
    this.stream = null;
    if (this.timer !== null) this.media.clearTimeout(this.timer);
    this.timer = null;
  }

  private releasePlayback(): void {
    if (this.view.playbackUrl !== "") this.media.revokeObjectURL(this.view.playbackUrl);
  }

  async start(): Promise<void> {
    if (this.view.status === "recording" || this.view.status === "transcribing") return;
    this.set({ errorText: "", attemptResult: null });
    const attempt = (this.attempt += 1);
    const target = this.target;
    let recorder: RecorderLike;
    try {
      this.stream = await this.media.getMicrophone();
      if (attempt !== this.attempt) {
        this.release();
        return;
      }
      recorder = this.media.createRecorder(this.stream);
      const chunks: Blob[] = [];
      const startedAt = this.media.now();
      recorder.ondataavailable = (event) => {
        if (event.data.size > 0) chunks.push(event.data);
      };
      recorder.onstop = () => {
        const recording = new Blob(chunks, { type: recorder.mimeType || "audio/webm" });
        const durationMs = Math.max(minimumDurationMs, Math.round(this.media.now() - startedAt));
        this.release();
        this.recorder = null;
        void this.transcribe(recording, durationMs, target, attempt);
      };
      recorder.start();
    } catch {
      this.release();
      this.recorder = null;
      this.set({ status: "failed", errorText: permissionText });
      return;
    }
    this.recorder = recorder;
    this.set({ status: "recording" });
    this.timer = this.media.setTimeout(() => this.stop(), autoStopMs);
  }

  stop(): void {
    if (this.recorder !== null && this.recorder.state === "recording") this.recorder.stop();
  }

  private async transcribe(recording: Blob, durationMs: number, target: string, attempt: number): Promise<void> {
    if (attempt !== this.attempt) return;
    this.releasePlayback();
    this.set({ status: "transcribing", playbackUrl: this.media.createObjectURL(recording) });
    try {
      const wav = await this.transcriber.encodeRecordingAsWav(recording);
      const clamped = Math.min(maximumDurationMs, Math.max(minimumDurationMs, durationMs));
      const transcript = await this.transcriber.transcribeAudio(wav, clamped);
      if (attempt !== this.attempt) return;
      this.set({ status: "ready", attemptResult: compareShadowingAttempt(target, transcript.text) });
    } catch (error) {
      if (attempt !== this.attempt) return;
      this.set({ status: "failed", errorText: failureMessage(error, "这次跟读暂时无法识别") });
    }
  }

  /** Drops everything of the old target: late answers, a running recording and the playback. */
  retarget(target: string): void {
    this.target = target;
    this.reset();
    this.set({ ...idleShadowing });
  }

  /** The block is gone: nothing more is applied and nothing stays held. */
  dispose(): void {
    this.reset();
  }

  private reset(): void {
    this.attempt += 1;
    if (this.recorder !== null) {
      this.recorder.onstop = null;
      if (this.recorder.state === "recording") this.recorder.stop();
      this.recorder = null;
    }
    this.release();
    this.releasePlayback();
    this.view = { ...this.view, playbackUrl: "" };
  }
}
