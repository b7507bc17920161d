import { afterEach, describe, expect, it, vi } from "vitest";
import {
  checkAudioDuration,
  encodeWav,
  probeAudioDuration,
  recordingToWav,
  resampleToMono16k,
  splitAudioIntoSegments,
} from "../../src/model/audioWav";
import { decodedAudio, fakeAudio, someFile } from "./audioFakes";

const view = async (blob: Blob) => new DataView(await blob.arrayBuffer());
const ascii = (data: DataView, offset: number) =>
  String.fromCharCode(...new Uint8Array(data.buffer, offset, 4));

describe("encodeWav", () => {
  it("writes the 44-byte PCM header: one second of 16 kHz mono", async () => {
    const wav = encodeWav([new Float32Array(16_000)], 16_000);
    expect(wav.type).toBe("audio/wav");
    expect(wav.size).toBe(32_044);
    const data = await view(wav);
    expect([ascii(data, 0), ascii(data, 8), ascii(data, 12), ascii(data, 36)]).toEqual(["RIFF", "WAVE", "fmt ", "data"]);
    expect(data.getUint32(4, true)).toBe(36 + 32_000);
    expect(data.getUint16(20, true)).toBe(1);
    expect(data.getUint16(22, true)).toBe(1);
    expect(data.getUint32(24, true)).toBe(16_000);
    expect(data.getUint32(28, true)).toBe(32_000);
    expect(data.getUint16(32, true)).toBe(2);
    expect(data.getUint16(34, true)).toBe(16);
    expect(data.getUint32(40, true)).toBe(32_000);
  });

  it("clamps, scales negatives by 32,768 and others by 32,767, truncating toward zero, channels interleaved", async () => {
    const left = [-1, 1, 1.5, -1.5, 0.5, -0.5, Number.NaN];
    const right = [0, 0.25, -0.25, 0, 0, 0, 0];
    const data = await view(encodeWav([left, right], 8_000));
    const samples = Array.from({ length: 14 }, (_, index) => data.getInt16(44 + index * 2, true));
    expect(samples.filter((_, index) => index % 2 === 0)).toEqual([-32_768, 32_767, 32_767, -32_768, 16_383, -16_384, 0]);
    expect(samples.filter((_, index) => index % 2 === 1)).toEqual([0, 8_191, -8_192, 0, 0, 0, 0]);
    expect(data.getUint16(32, true)).toBe(4);
  });

  it.each<[ArrayLike<number>[], number, string]>([
    [[], 16_000, "只支持单声道或双声道录音"],
    [[[0], [0], [0]], 16_000, "只支持单声道或双声道录音"],
    [[[0]], 7_999, "录音采样率无效"],
    [[[0]], 192_001, "录音采样率无效"],
    [[[0]], 44_100.5, "录音采样率无效"],
    [[[]], 16_000, "录音数据为空或声道长度不一致"],
    [[[0, 0], [0]], 16_000, "录音数据为空或声道长度不一致"],
  ])("refuses %j at %d Hz", (channels, rate, text) => {
    expect(() => encodeWav(channels, rate)).toThrow(text);
  });
});

describe("resampleToMono16k", () => {
  it("halves 32 kHz by interpolation and averages the channels", () => {
    const left = Float32Array.from([0, 1, 0, 1, 0, 1]);
    const right = Float32Array.from([1, 1, 1, 1, 1, 1]);
    expect(Array.from(resampleToMono16k([left, right], 32_000))).toEqual([0.5, 0.5, 0.5]);
  });

  it("interpolates upward from 8 kHz and holds the last sample at the end", () => {
    expect(Array.from(resampleToMono16k([Float32Array.from([0, 1])], 8_000))).toEqual([0, 0.5, 1, 1]);
  });

  it("answers at least one sample and refuses no samples", () => {
    expect(resampleToMono16k([Float32Array.from([0.25])], 48_000)).toHaveLength(1);
    expect(() => resampleToMono16k([new Float32Array(0)], 48_000)).toThrow("音频资料没有可处理的声音");
  });
});

describe("recordingToWav", () => {
  it("keeps the decoded rate and at most two channels, and closes the context", async () => {
    const channel = () => new Float32Array(480);
    const fake = fakeAudio(decodedAudio([channel(), channel(), channel()], 48_000));
    const wav = await recordingToWav(someFile(), fake.facilities);
    const data = await view(wav);
    expect([data.getUint16(22, true), data.getUint32(24, true), wav.size]).toEqual([2, 48_000, 44 + 480 * 4]);
    expect(fake.closes).toBe(1);
  });

  it("closes the context when decoding fails, and names a missing one", async () => {
    const fake = fakeAudio(new Error("EncodingError"));
    await expect(recordingToWav(someFile(), fake.facilities)).rejects.toThrow("EncodingError");
    expect(fake.closes).toBe(1);
    await expect(recordingToWav(someFile(), {})).rejects.toThrow("当前系统无法处理录音，请更新系统音频组件");
  });
});

describe("probing and checking the duration", () => {
  afterEach(() => vi.useRealTimers());

  it("answers the metadata's duration and releases the object URL", async () => {
    const fake = fakeAudio(decodedAudio([new Float32Array(1)], 8_000), 12.5);
    await expect(probeAudioDuration(someFile(), fake.facilities)).resolves.toBe(12.5);
    expect(fake.revoked).toEqual(["blob:audio-1"]);
  });

  it("fails after 8 seconds without metadata, on a load error, and without an element", async () => {
    vi.useFakeTimers();
    const silent = fakeAudio(decodedAudio([new Float32Array(1)], 8_000), "silent");
    const probe = probeAudioDuration(someFile(), silent.facilities);
    const outcome = expect(probe).rejects.toThrow("音频资料读取超时，请转换格式后重试");
    await vi.advanceTimersByTimeAsync(8_000);
    await outcome;
    expect(silent.revoked).toHaveLength(1);
    const broken = fakeAudio(decodedAudio([new Float32Array(1)], 8_000), "error");
    await expect(probeAudioDuration(someFile(), broken.facilities)).rejects.toThrow("无法读取音频时长");
    await expect(probeAudioDuration(someFile(), {})).rejects.toThrow("当前系统无法预检音频资料");
  });

  it.each([0, -1, 600.001, Number.POSITIVE_INFINITY, Number.NaN])("refuses %d seconds", (seconds) => {
    expect(() => checkAudioDuration(seconds)).toThrow("音频资料目前须在 10 分钟以内，请先分段后再导入");
  });

  it("accepts exactly 600 seconds", () => {
    expect(() => checkAudioDuration(600)).not.toThrow();
  });
});

describe("splitAudioIntoSegments", { timeout: 30_000 }, () => {
  const seconds = (count: number, rate: number) => new Float32Array(count * rate);

  it("cuts 65 seconds into 29 s, 29 s and 7 s of 16 kHz mono", async () => {
    const fake = fakeAudio(decodedAudio([seconds(65, 48_000), seconds(65, 48_000)], 48_000));
    const segments = await splitAudioIntoSegments(someFile(), undefined, fake.facilities);
    expect(segments.map(({ index, startMs, endMs }) => [index, startMs, endMs])).toEqual([
      [0, 0, 29_000],
      [1, 29_000, 58_000],
      [2, 58_000, 65_000],
    ]);
    expect(segments[0]!.wav.size).toBe(928_044);
    expect(segments[2]!.wav.size).toBe(44 + 7 * 16_000 * 2);
    expect(fake.closes).toBe(1);
  });

  it("cuts ten minutes into 21 segments, the last of 20 seconds", async () => {
    const fake = fakeAudio(decodedAudio([seconds(600, 8_000)], 8_000));
    const segments = await splitAudioIntoSegments(someFile(), 29_000, fake.facilities);
    expect(segments).toHaveLength(21);
    expect(segments.at(-1)).toMatchObject({ index: 20, startMs: 580_000, endMs: 600_000 });
  });

  it("refuses an infinite duration before decoding", async () => {
    const fake = fakeAudio(decodedAudio([seconds(1, 8_000)], 8_000), Number.POSITIVE_INFINITY);
    await expect(splitAudioIntoSegments(someFile(), undefined, fake.facilities)).rejects.toThrow("10 分钟以内");
    expect(fake.decodes).toBe(0);
  });

  it("checks the decoded duration again and closes the context on that failure", async () => {
    const fake = fakeAudio(decodedAudio([seconds(1, 8_000)], 8_000, 601), 30);
    await expect(splitAudioIntoSegments(someFile(), undefined, fake.facilities)).rejects.toThrow("10 分钟以内");
    expect(fake.closes).toBe(1);
  });

  it.each<[Blob, number, string]>([
    [someFile(0), 29_000, "单个音频资料必须在 20 MiB 以内"],
    [someFile(20 * 1024 * 1024 + 1), 29_000, "单个音频资料必须在 20 MiB 以内"],
    [someFile(), 999, "音频分段时长无效"],
    [someFile(), 30_001, "音频分段时长无效"],
    [someFile(), 1_500.5, "音频分段时长无效"],
  ])("refuses a file of %o bytes or segments of %d ms", async (file, segmentMs, text) => {
    const fake = fakeAudio(decodedAudio([seconds(1, 8_000)], 8_000));
    await expect(splitAudioIntoSegments(file, segmentMs, fake.facilities)).rejects.toThrow(text);
  });

  it("names a missing decoding context", async () => {
    const { facilities } = fakeAudio(decodedAudio([seconds(1, 8_000)], 8_000));
    const { createDecodingContext: _omitted, ...withoutContext } = facilities;
    await expect(splitAudioIntoSegments(someFile(), undefined, withoutContext)).rejects.toThrow("当前系统无法解码音频资料");
  });
});
