// Everything the page says aloud: browser speech with the best installed
// voice, cloud English audio, one stop for both, and English pronunciation
// that falls back to the browser when the cloud fails. A stop raises the
// generation, so cloud audio that arrives late is dropped, not played.
import { synthesizeEnglishSpeech } from "./speechSynthesis";
import type { EnglishLanguage } from "./speechSynthesis";

export interface VoiceLike {
  name: string;
  lang: string;
  default: boolean;
}

export interface UtteranceLike {
  lang: string;
  voice: VoiceLike | null;
  rate: number;
  pitch: number;
  onend: (() => void) | null;
  onerror: (() => void) | null;
}

export interface AudioElementLike {
  src: string;
  onended: (() => void) | null;
  onerror: (() => void) | null;
  play(): Promise<void>;
  pause(): void;
  load(): void;
  removeAttribute(name: string): void;
}

/** The page's speech facilities; a missing member is a missing facility. */
export interface SpeechPlatform {
  synthesis?: { getVoices(): VoiceLike[]; cancel(): void; speak(utterance: UtteranceLike): void };
  createUtterance?: (text: string) => UtteranceLike;
  createAudio?: (url: string) => AudioElementLike;
  createObjectURL?: (blob: Blob) => string;
  revokeObjectURL?: (url: string) => void;
  synthesize: (text: string, language: EnglishLanguage) => Promise<Blob>;
}

interface SpeechPage {
  speechSynthesis?: SpeechPlatform["synthesis"];
  SpeechSynthesisUtterance?: new (text: string) => UtteranceLike;
  Audio?: new (url: string) => AudioElementLike;
  URL?: typeof URL;
}

function pageSpeechPlatform(page = globalThis as unknown as SpeechPage): SpeechPlatform {
  const Utterance = page.SpeechSynthesisUtterance;
  const AudioElement = page.Audio;
  const url = page.URL as (typeof URL & { createObjectURL?: unknown }) | undefined;
  return {
    ...(page.speechSynthesis === undefined || Utterance === undefined
      ? {}
      : { synthesis: page.speechSynthesis, createUtterance: (text: string) => new Utterance(text) }),
    ...(AudioElement === undefined ? {} : { createAudio: (source: string) => new AudioElement(source) }),
    ...(typeof url?.createObjectURL === "function"
      ? { createObjectURL: (blob: Blob) => url.createObjectURL(blob), revokeObjectURL: (text: string) => url.revokeObjectURL(text) }
      : {}),
    synthesize: (text, language) => synthesizeEnglishSpeech(text, language),
  };
}

let platform: SpeechPlatform | undefined;
const current = (): SpeechPlatform => (platform ??= pageSpeechPlatform());

/** Replaces the page's facilities (tests, and hosts without them). */
export function installSpeechPlatform(replacement: SpeechPlatform | undefined): void {
  platform = replacement;
}

let playbackGeneration = 0;
let cloudAudio: { element: AudioElementLike; url: string } | null = null;

export function currentPlaybackGeneration(): number {
  return playbackGeneration;
}

const preferredNames = ["natural", "neural", "aria", "sonia", "jenny", "ryan", "xiaoxiao", "yunxi", "晓晓", "云希"];

export function scoreVoice(voice: VoiceLike, language: string): number {
  const voiceLanguage = voice.lang.toLowerCase();
  const wanted = language.toLowerCase();
  const base = wanted.split("-")[0] ?? wanted;
  if (!voiceLanguage.startsWith(base)) return -1;
  let score = voice.default ? 5 : 0;
  if (voiceLanguage === wanted) score += 5;
  else if (voiceLanguage.startsWith(`${base}-`)) score += 3;
  const name = voice.name.toLowerCase();
  if (preferredNames.some((word) => name.includes(word))) score += 3;
  return score;
}

export function stopAllSpeech(): void {
  playbackGeneration += 1;
  const { synthesis, revokeObjectURL } = current();
  synthesis?.cancel();
  if (cloudAudio !== null) {
    const { element, url } = cloudAudio;
    cloudAudio = null;
    element.pause();
    element.removeAttribute("src");
    element.load();
    revokeObjectURL?.(url);
  }
}

export interface SpeakOptions {
  language?: string;
  rate?: number;
  onFinished?: () => void;
  onError?: () => void;
}

export function speakText(text: string, options: SpeakOptions = {}): UtteranceLike {
  const trimmed = text.trim();
  if (trimmed === "" || trimmed.length > 2_000) throw new Error("朗读内容为空或过长");
  const { synthesis, createUtterance } = current();
  if (synthesis === undefined || createUtterance === undefined) throw new Error("当前系统没有可用的语音朗读引擎");
  stopAllSpeech();
  const language = options.language ?? "zh-CN";
  let chosen: VoiceLike | null = null;
  let best = -1;
  for (const voice of synthesis.getVoices()) {
    const score = scoreVoice(voice, language);
    if (score >= 0 && score > best) {
      best = score;
      chosen = voice;
    }
  }
  const utterance = createUtterance(trimmed);
  utterance.lang = chosen?.lang ?? language;
  utterance.voice = chosen;
  utterance.rate = options.rate ?? (language.toLowerCase().startsWith("en") ? 0.88 : 0.96);
  utterance.pitch = 1;
  let reported = false;
  const once = (callback: (() => void) | undefined) => () => {
    if (reported) return;
    reported = true;
    callback?.();
  };
  utterance.onend = once(options.onFinished);
  utterance.onerror = once(options.onError);
  synthesis.speak(utterance);
  return utterance;
}

export function playSpeechAudio(wav: Blob, onEnded: () => void): Promise<void> {
  const { createAudio, createObjectURL, revokeObjectURL } = current();
  if (createAudio === undefined || createObjectURL === undefined) {
    return Promise.reject(new Error("当前系统无法播放云端发音"));
  }
  const url = createObjectURL(wav);
  const element = createAudio(url);
  cloudAudio = { element, url };
  return new Promise<void>((resolve, reject) => {
    let settled = false;
    const settle = (outcome: () => void) => {
      if (settled) return;
      settled = true;
      if (cloudAudio?.element === element) cloudAudio = null;
      revokeObjectURL?.(url);
      outcome();
    };
    element.onended = () =>
      settle(() => {
        onEnded();
        resolve();
      });
    element.onerror = () => settle(() => reject(new Error("云端发音播放失败")));
    element.play().catch((error: unknown) => settle(() => reject(error instanceof Error ? error : new Error("云端发音播放失败"))));
  });
}

export type PronunciationOutcome = "managed" | "system" | "cancelled";

export async function pronounceEnglish(
  text: string,
  onFinished: () => void,
  language: EnglishLanguage = "en-GB",
): Promise<PronunciationOutcome> {
  const trimmed = text.trim();
  if (trimmed === "") throw new Error("朗读内容为空");
  stopAllSpeech();
  const generation = playbackGeneration;
  try {
    const wav = await current().synthesize(trimmed, language);
    if (playbackGeneration !== generation) return "cancelled";
    await playSpeechAudio(wav, onFinished);
    return "managed";
  } catch {
    if (playbackGeneration !== generation) return "cancelled";
    speakText(trimmed, { language, rate: /\s/.test(trimmed) ? 0.88 : 0.78, onFinished, onError: onFinished });
    return "system";
  }
}
