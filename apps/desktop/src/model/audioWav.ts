// Audio into WAV files the transcription service accepts: 16-bit PCM with
// a 44-byte header, any decodable recording at its own rate, and long files
// resampled to 16 kHz mono and cut into segments. Only WAV leaves the computer.

export const wavMediaType = "audio/wav";
const segmentRate = 16_000;
const maxAudioFileBytes = 20 * 1024 * 1024;
const maxDurationSeconds = 600;
const probeTimeoutMs = 8_000;

/** The decoded audio as the page's decoding context answers it. */
export interface DecodedAudio {
  readonly numberOfChannels: number;
  readonly sampleRate: number;
  readonly length: number;
  readonly duration: number;
  getChannelData(channel: number): Float32Array;
}

export interface DecodingContext {
  decodeAudioData(data: ArrayBuffer): Promise<DecodedAudio>;
  close(): Promise<void>;
}

/** The part of an audio element that loads only a file's metadata. */
export interface MetadataElement {
  preload: string;
  src: string;
  readonly duration: number;
  onloadedmetadata: (() => void) | null;
  onerror: (() => void) | null;
  load(): void;
  removeAttribute(name: string): void;
}

/** What the web view offers for decoding; a missing member is a missing facility. */
export interface AudioFacilities {
  createDecodingContext?: () => DecodingContext;
  createMetadataElement?: () => MetadataElement;
  createObjectURL?: (blob: Blob) => string;
  revokeObjectURL?: (url: string) => void;
}

export interface AudioSegment {
  index: number;
  startMs: number;
  endMs: number;
  wav: Blob;
}

type PageAudio = typeof globalThis & {
  AudioContext?: new () => DecodingContext;
  webkitAudioContext?: new () => DecodingContext;
  document?: { createElement(name: "audio"): MetadataElement };
};

export function pageAudioFacilities(page: typeof globalThis = globalThis): AudioFacilities {
  const audioPage = page as PageAudio;
  const Context = audioPage.AudioContext ?? audioPage.webkitAudioContext;
  const url = page.URL as (typeof URL & { createObjectURL?: unknown }) | undefined;
  return {
    ...(Context === undefined ? {} : { createDecodingContext: () => new Context() }),
    ...(audioPage.document === undefined ? {} : { createMetadataElement: () => audioPage.document!.createElement("audio") }),
    ...(typeof url?.createObjectURL === "function"
      ? { createObjectURL: (blob: Blob) => url.createObjectURL(blob), revokeObjectURL: (text: string) => url.revokeObjectURL(text) }
      : {}),
  };
}

function fail(text: string): never {
  throw new Error(text);
}

export function encodeWav(channels: ReadonlyArray<ArrayLike<number>>, sampleRate: number): Blob {
  if (channels.length < 1 || channels.length > 2) fail("只支持单声道或双声道录音");
  if (!Number.isInteger(sampleRate) || sampleRate < 8_000 || sampleRate > 192_000) fail("录音采样率无效");
  const frames = channels[0]!.length;
  if (frames === 0 || channels.some((channel) => channel.length !== frames)) fail("录音数据为空或声道长度不一致");
  const count = channels.length;
  const dataSize = frames * count * 2;
  const buffer = new ArrayBuffer(44 + dataSize);
  const view = new DataView(buffer);
  const ascii = (offset: number, text: string) => {
    for (let index = 0; index < text.length; index += 1) view.setUint8(offset + index, text.charCodeAt(index));
  };
  ascii(0, "RIFF");
  view.setUint32(4, 36 + dataSize, true);
  ascii(8, "WAVE");
  ascii(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, count, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * count * 2, true);
  view.setUint16(32, count * 2, true);
  view.setUint16(34, 16, true);
  ascii(36, "data");
  view.setUint32(40, dataSize, true);
  const samples = new Int16Array(buffer, 44, frames * count);
  let position = 0;
  for (let frame = 0; frame < frames; frame += 1) {
    for (let channel = 0; channel < count; channel += 1) {
      const raw = channels[channel]![frame] ?? 0;
      const clamped = raw < -1 ? -1 : raw > 1 ? 1 : raw;
      samples[position] = Math.trunc(clamped < 0 ? clamped * 32_768 : clamped * 32_767);
      position += 1;
    }
  }
  return new Blob([buffer], { type: wavMediaType });
}

async function withDecodingContext<T>(
  facilities: AudioFacilities,
  missingText: string,
  use: (context: DecodingContext) => Promise<T>,
): Promise<T> {
  const context = facilities.createDecodingContext?.() ?? fail(missingText);
  try {
    return await use(context);
  } finally {
    await context.close().catch(() => undefined);
  }
}

function leadingChannels(decoded: DecodedAudio): Float32Array[] {
  const count = Math.max(1, Math.min(decoded.numberOfChannels, 2));
  return Array.from({ length: count }, (_, channel) => decoded.getChannelData(channel));
}

export async function recordingToWav(recording: Blob, facilities: AudioFacilities = pageAudioFacilities()): Promise<Blob> {
  return withDecodingContext(facilities, "当前系统无法处理录音，请更新系统音频组件", async (context) => {
    const decoded = await context.decodeAudioData(await recording.arrayBuffer());
    return encodeWav(leadingChannels(decoded), decoded.sampleRate);
  });
}

export function probeAudioDuration(
  file: Blob,
  facilities: AudioFacilities = pageAudioFacilities(),
  timers: Pick<typeof globalThis, "setTimeout" | "clearTimeout"> = globalThis,
): Promise<number> {
  const { createMetadataElement, createObjectURL, revokeObjectURL } = facilities;
  if (createMetadataElement === undefined || createObjectURL === undefined) {
    return Promise.reject(new Error("当前系统无法预检音频资料"));
  }
  return new Promise<number>((resolve, reject) => {
    const element = createMetadataElement();
    const url = createObjectURL(file);
    let settled = false;
    const finish = (outcome: () => void) => {
      if (settled) return;
      settled = true;
      timers.clearTimeout(timer);
      element.onloadedmetadata = null;
      element.onerror = null;
      element.removeAttribute("src");
      element.load();
      revokeObjectURL?.(url);
      outcome();
    };
    const timer = timers.setTimeout(() => finish(() => reject(new Error("音频资料读取超时，请转换格式后重试"))), probeTimeoutMs);
    element.onloadedmetadata = () => {
      // Read before `finish` unloads the element, which resets its duration to NaN.
      const seconds = element.duration;
      finish(() => resolve(seconds));
    };
    element.onerror = () => finish(() => reject(new Error("无法读取音频时长，请转换为 MP3、M4A 或 WAV 后重试")));
    element.preload = "metadata";
    element.src = url;
  });
}

export function checkAudioDuration(seconds: number): void {
  if (!Number.isFinite(seconds) || seconds <= 0 || seconds > maxDurationSeconds) {
    fail("音频资料目前须在 10 分钟以内，请先分段后再导入");
  }
}

export function resampleToMono16k(channels: ReadonlyArray<ArrayLike<number>>, sourceRate: number): Float32Array {
  const n = channels[0]?.length ?? 0;
  if (n === 0) fail("音频资料没有可处理的声音");
  const length = Math.max(1, Math.round((n * segmentRate) / sourceRate));
  const output = new Float32Array(length);
  const step = sourceRate / segmentRate;
  const count = channels.length;
  for (let u = 0; u < length; u += 1) {
    const m = u * step;
    const f = Math.min(n - 1, Math.floor(m));
    const p = Math.min(n - 1, f + 1);
    const w = m - f;
    let sum = 0;
    for (let channel = 0; channel < count; channel += 1) {
      const samples = channels[channel]!;
      sum += (samples[f] ?? 0) * (1 - w) + (samples[p] ?? 0) * w;
    }
    output[u] = sum / count;
  }
  return output;
}

export async function splitAudioIntoSegments(
  file: Blob,
  segmentMs = 29_000,
  facilities: AudioFacilities = pageAudioFacilities(),
  timers?: Pick<typeof globalThis, "setTimeout" | "clearTimeout">,
): Promise<AudioSegment[]> {
  if (file.size === 0 || file.size > maxAudioFileBytes) fail("单个音频资料必须在 20 MiB 以内");
  if (!Number.isInteger(segmentMs) || segmentMs < 1_000 || segmentMs > 30_000) fail("音频分段时长无效");
  checkAudioDuration(await probeAudioDuration(file, facilities, timers));
  return withDecodingContext(facilities, "当前系统无法解码音频资料", async (context) => {
    const decoded = await context.decodeAudioData(await file.arrayBuffer());
    checkAudioDuration(decoded.duration);
    const samples = resampleToMono16k(leadingChannels(decoded), decoded.sampleRate);
    const perSegment = Math.floor((segmentRate * segmentMs) / 1_000);
    const segments: AudioSegment[] = [];
    for (let start = 0, index = 0; start < samples.length; start += perSegment, index += 1) {
      const piece = samples.subarray(start, Math.min(samples.length, start + perSegment));
      segments.push({
        index,
        startMs: Math.round((start / segmentRate) * 1_000),
        endMs: Math.round(((start + piece.length) / segmentRate) * 1_000),
        wav: encodeWav([piece], segmentRate),
      });
    }
    return segments;
  });
}
