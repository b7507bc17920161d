// When Enter sends, and the fixed texts of the composer region.
import type { AgentQueueMode } from "../../rules/runs/agentSession";

export interface EnterKeyState {
  key: string;
  shiftKey: boolean;
  isComposing: boolean;
  keyCode: number;
}

/**
 * Enter sends unless Shift is held or an input method is composing. WebKit
 * reports the Enter that ends a composition with keyCode 229 and isComposing
 * false; that Enter belongs to the input method too, or half-typed Chinese
 * would be sent.
 */
export function enterSends(event: EnterKeyState): boolean {
  return event.key === "Enter" && !event.shiftKey && !event.isComposing && event.keyCode !== 229;
}

export function composerPlaceholder(running: boolean, queueMode: AgentQueueMode): string {
  if (!running) return "说说你现在最想弄清楚的事情…";
  if (queueMode === "steer") return "直接说出要调整的地方，澄栎会按最新要求继续…";
  if (queueMode === "interrupt") return "输入新的目标，发送后将停止当前任务…";
  return "输入后续问题，当前任务完成后接着处理…";
}

export type VoiceInputStatus = "idle" | "requesting" | "recording" | "transcribing" | "failed";

/** The voice status line: voice input first, else the conversation's own text. */
export function voiceStatusText(
  input: VoiceInputStatus,
  recordingSeconds: number,
  voiceError: string,
  conversationText: string,
): string {
  switch (input) {
    case "requesting":
      return "正在请求麦克风权限…";
    case "recording":
      return `正在录音 ${Math.floor(recordingSeconds)} / 30 秒`;
    case "transcribing":
      return "正在转成文字，原有输入不会丢失…";
    case "failed":
      return voiceError;
    default:
      return conversationText;
  }
}

/** "1.5 KiB" for 1536 bytes. */
export function attachmentSize(byteLength: number): string {
  return `${(byteLength / 1024).toFixed(1)} KiB`;
}

/** The retry button of an audio whose segments failed. */
export function audioRetryLabel(failedSegments: readonly number[], displayName: string): string {
  const what = failedSegments.length === 0 ? "音频转写" : `第 ${failedSegments.join("、")} 段`;
  return `重试${what} · ${displayName}`;
}
