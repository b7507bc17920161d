import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  installSpeechPlatform,
  pronounceEnglish,
  scoreVoice,
  speakText,
  stopAllSpeech,
} from "../../src/model/speechPlayback";
import type { AudioElementLike, SpeechPlatform, UtteranceLike, VoiceLike } from "../../src/model/speechPlayback";

const voice = (name: string, lang: string, isDefault = false): VoiceLike => ({ name, lang, default: isDefault });

interface FakeSpeech {
  platform: SpeechPlatform;
  spoken: UtteranceLike[];
  audio: AudioElementLike[];
  revoked: string[];
  cancels: number;
}

function fakeSpeech(voices: VoiceLike[], synthesize: SpeechPlatform["synthesize"]): FakeSpeech {
  const fake: FakeSpeech = { spoken: [], audio: [], revoked: [], cancels: 0, platform: { synthesize } };
  fake.platform = {
    synthesize,
    synthesis: { getVoices: () => voices, cancel: () => void (fake.cancels += 1), speak: (u) => void fake.spoken.push(u) },
    createUtterance: () => ({ lang: "", voice: null, rate: 1, pitch: 0, onend: null, onerror: null }),
    createAudio: (src) => {
      const element: AudioElementLike = {
        src,
        onended: null,
        onerror: null,
        play: async () => undefined,
        pause: () => undefined,
        load: () => undefined,
        removeAttribute: () => undefined,
      };
      fake.audio.push(element);
      return element;
    },
    createObjectURL: () => "blob:speech",
    revokeObjectURL: (url) => void fake.revoked.push(url),
  };
  installSpeechPlatform(fake.platform);
  return fake;
}

const wav = new Blob([new Uint8Array(46)], { type: "audio/wav" });
afterEach(() => installSpeechPlatform(undefined));

describe("scoreVoice", () => {
  it.each<[VoiceLike, string, number]>([
    [voice("Daniel", "en-GB", true), "en-GB", 10],
    [voice("Microsoft Jenny Natural", "en-US"), "en-GB", 6],
    [voice("Anna", "de-DE", true), "en-GB", -1],
    [voice("Microsoft Xiaoxiao", "zh-CN"), "zh-CN", 8],
    [voice("Generic", "EN"), "en-gb", 0],
  ])("%j for %s scores %d", (candidate, language, score) => {
    expect(scoreVoice(candidate, language)).toBe(score);
  });
});

describe("speakText", () => {
  it("picks the best voice: the default en-GB voice over a Natural en-US one", () => {
    const fake = fakeSpeech([voice("Jenny Natural", "en-US"), voice("Daniel", "en-GB", true)], vi.fn());
    speakText("apple", { language: "en-GB" });
    expect(fake.spoken[0]).toMatchObject({ lang: "en-GB", voice: { name: "Daniel" }, rate: 0.88, pitch: 1 });
  });

  it("never chooses a voice of another language, and speaks Chinese at 0.96 by default", () => {
    const fake = fakeSpeech([voice("Anna", "de-DE", true)], vi.fn());
    speakText("apple", { language: "en-GB" });
    speakText("你好");
    expect(fake.spoken.map((u) => [u.lang, u.voice, u.rate])).toEqual([["en-GB", null, 0.88], ["zh-CN", null, 0.96]]);
  });

  it("reports once, whichever callback comes first", () => {
    const fake = fakeSpeech([], vi.fn());
    const onFinished = vi.fn();
    const onError = vi.fn();
    speakText("你好", { onFinished, onError });
    fake.spoken[0]!.onerror?.();
    fake.spoken[0]!.onend?.();
    expect([onError.mock.calls.length, onFinished.mock.calls.length]).toEqual([1, 0]);
  });

  it("refuses empty or long texts and a page without speech", () => {
    fakeSpeech([], vi.fn());
    expect(() => speakText("  ")).toThrow("朗读内容为空或过长");
    expect(() => speakText("字".repeat(2_001))).toThrow("朗读内容为空或过长");
    installSpeechPlatform({ synthesize: vi.fn() });
    expect(() => speakText("你好")).toThrow("当前系统没有可用的语音朗读引擎");
  });
});

describe("pronounceEnglish", () => {
  beforeEach(() => stopAllSpeech());

  it("plays cloud speech and calls back at its end", async () => {
    const fake = fakeSpeech([], async () => wav);
    const onFinished = vi.fn();
    const outcome = pronounceEnglish("apple", onFinished);
    await vi.waitFor(() => expect(fake.audio).toHaveLength(1));
    fake.audio[0]!.onended?.();
    await expect(outcome).resolves.toBe("managed");
    expect(onFinished).toHaveBeenCalledTimes(1);
    expect(fake.revoked).toEqual(["blob:speech"]);
  });

  it.each([
    ["apple", 0.78],
    ["an apple a day", 0.88],
  ])("falls back to the system voice for %j at rate %d when the cloud fails", async (text, rate) => {
    const fake = fakeSpeech([], async () => {
      throw new Error("语音服务返回了无效结果");
    });
    await expect(pronounceEnglish(text, vi.fn())).resolves.toBe("system");
    expect(fake.spoken[0]).toMatchObject({ lang: "en-GB", rate });
  });

  it("answers cancelled and plays nothing when stopped while fetching", async () => {
    let deliver: (blob: Blob) => void = () => undefined;
    const fake = fakeSpeech([], () => new Promise<Blob>((resolve) => (deliver = resolve)));
    const outcome = pronounceEnglish("apple", vi.fn());
    stopAllSpeech();
    deliver(wav);
    await expect(outcome).resolves.toBe("cancelled");
    expect([fake.audio.length, fake.spoken.length]).toEqual([0, 0]);
  });

  it("stopping pauses the playing cloud audio and releases it", async () => {
    const fake = fakeSpeech([], async () => wav);
    const pause = vi.fn();
    void pronounceEnglish("apple", vi.fn());
    await vi.waitFor(() => expect(fake.audio).toHaveLength(1));
    fake.audio[0]!.pause = pause;
    stopAllSpeech();
    expect(pause).toHaveBeenCalled();
    expect(fake.revoked).toContain("blob:speech");
    await expect(pronounceEnglish(" ", vi.fn())).rejects.toThrow("朗读内容为空");
  });
});
