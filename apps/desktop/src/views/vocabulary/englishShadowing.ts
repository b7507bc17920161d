// Comparing a read-aloud attempt with its target, word by word. A hint about
// which words were not recognised, not a pronunciation score.

export interface ShadowingAttemptResult {
  summary: string;
  recognizedText: string;
  wordsToPractice: string[];
}

export type ShadowingStatus = "idle" | "recording" | "transcribing" | "ready" | "failed";

/** Lower-case English words; digits, punctuation, curly apostrophes and accented letters separate words. */
export function shadowingWords(text: string): string[] {
  return text
    .toLocaleLowerCase("en-US")
    .replace(/[^a-z'\s-]/g, " ")
    .split(/[\s-]+/)
    .map((piece) => piece.replace(/^'+|'+$/g, ""))
    .filter((piece) => piece !== "");
}

export function compareShadowingAttempt(target: string, recognized: string): ShadowingAttemptResult {
  const targetWords = [...new Set(shadowingWords(target))];
  const heard = new Set(shadowingWords(recognized));
  const missing = targetWords.filter((word) => !heard.has(word));
  const ratio = targetWords.length === 0 ? 0 : (targetWords.length - missing.length) / targetWords.length;
  const summary =
    ratio === 1
      ? "这次已经能完整识别，可以再听一次标准发音，留意重音和停顿。"
      : ratio >= 0.7
        ? "大部分内容已经能识别。下面这些词可以放慢速度再练一次。"
        : "这次识别到的内容还不完整。建议先听标准发音，再分短语跟读。";
  return { summary, recognizedText: recognized.trim(), wordsToPractice: missing };
}
