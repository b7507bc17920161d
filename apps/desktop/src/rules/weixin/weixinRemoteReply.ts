// The texts the WeChat bridge sends back: the reply of a finished result,
// fitted to what a chat message carries, the approval question, the
// acknowledgements and the failure replies.
import { cutUtf16 } from "@quorvellin/domain";
import { tidyActionWording } from "../results/userFacingText";
import type { WeixinApprovalRequest, WeixinRemoteCommand } from "./weixinRemoteControl";

export const weixinReplyLimit = 6000;
const weixinReplyCut = 5972;
const longReplyNote = "内容较长，完整结果已保存在电脑端。";

export interface WeixinResultPresentation {
  heading: string;
  paragraphs: readonly string[];
  insight?: string;
  sectionTitle?: string;
  items: ReadonlyArray<{ label?: string; text: string }>;
}

/** Joins the non-empty parts with a blank line, tidies, and fits 6000 UTF-16 units. */
export function fitWeixinReply(parts: readonly string[]): string {
  const joined = tidyActionWording(parts.filter((part) => part.trim() !== "").join("\n\n"));
  if (joined.length <= weixinReplyLimit) return joined;
  return `${cutUtf16(joined, weixinReplyCut).trimEnd()}…\n\n${longReplyNote}`;
}

const structuredKeys = /"(?:sourceIds|facts|observations|recommendations|unknowns)"\s*:/u;

export function looksLikeStructuredOutput(text: string): boolean {
  const trimmed = text.trim();
  if (!trimmed.startsWith("{") && !trimmed.startsWith("[")) return false;
  if (structuredKeys.test(trimmed)) return true;
  try {
    JSON.parse(trimmed);
    return true;
  } catch {
    return false;
  }
}

export function formatWeixinReply(presentation: WeixinResultPresentation | null | undefined, resultText: string): string {
  if (!presentation) {
    const result = resultText.trim();
    if (!result || looksLikeStructuredOutput(result)) {
      return "任务已经完成，完整结果已保存在电脑端。\n\n这次结果暂时没有成功转换成适合微信阅读的文字。您可以直接回复“请简要总结刚才的结果”，我会继续说明。";
    }
    return fitWeixinReply(["任务已经完成。", result, "如果需要调整，直接在微信里告诉我即可。"]);
  }
  const items = presentation.items.slice(0, 8).map(
    (item, index) => `${index + 1}. ${item.label ? `${item.label}：` : ""}${item.text}`,
  );
  return fitWeixinReply([
    `我已经完成“${presentation.heading}”。`,
    presentation.paragraphs.join("\n"),
    presentation.insight ?? "",
    presentation.items.length > 0 ? `${presentation.sectionTitle ?? ""}\n${items.join("\n")}` : "",
    "如果需要调整，直接在微信里告诉我即可，不用回到电脑重新确认。",
  ]);
}

export function weixinCompletedReply(presentation: WeixinResultPresentation | null | undefined, answerText: string): string {
  return `已完成：\n\n${formatWeixinReply(presentation, answerText)}`;
}

export function weixinStoppedReply(runNotice: string): string {
  const notice = runNotice.trim() ? weixinSafeFailureText(runNotice) : "任务已停止";
  return `遇到问题：${notice}\n\n您可以直接在微信里补充要求后重试。`;
}

export const weixinCommandFailurePrefix = "遇到问题：这份微信资料没有处理成功。";
const fallbackFailure = "微信资料暂时无法处理";

// Texts meant for the desktop (English library messages, addresses, paths,
// keys) stay there: the chat gets the general failure instead.
const cjk = /[\u3400-\u9fff\uf900-\ufaff]/u;
const absolutePath = /(?:^|[\s"'(（“])(?:\/[^\s/]+\/|[A-Za-z]:[\\/]|\\\\)/u;
const credential = /\b(?:bearer|token|secret|password|api[_-]?key|sk-[A-Za-z0-9]{8,})\b/iu;

export function weixinSafeFailureText(text: string): string {
  const failure = text.trim();
  if (!failure || !cjk.test(failure) || failure.includes("://") || absolutePath.test(failure) || credential.test(failure)) {
    return fallbackFailure;
  }
  return failure;
}

export function weixinCommandFailureReply(failureText: string): string {
  return `${weixinCommandFailurePrefix}${weixinSafeFailureText(failureText)}`;
}

export function weixinApprovalMessage(request: WeixinApprovalRequest, code: string): string {
  return [
    `等待确认：任务进行到“${request.actionLabel}”时需要您确认。`,
    request.detail,
    `操作范围：${request.argumentSummary}`,
    request.reversible ? "这项操作之后仍可更正或撤销。" : "注意：这项操作执行后不可恢复。",
    "",
    `5 分钟内回复“确认 ${code}”继续，`,
    `或回复“拒绝 ${code}”停止。`,
    "口令只对当前学生的本次操作有效，转发或重复使用无效。",
  ].join("\n");
}

export function weixinAcknowledgement(command: WeixinRemoteCommand): string {
  switch (command.attachment?.kind) {
    case "image":
      return "处理中：图片已收到，正在安全下载并放入当前学生的资料空间。";
    case "file":
      return `处理中：文件“${command.attachment.fileName}”已收到，正在安全导入并读取。`;
    case "voice":
      return "处理中：语音已收到，正在安全下载并转换为文字。";
    default:
      return "处理中：已收到。您已启用长期信任，普通任务会直接开始，不用回到电脑确认；完成后我会把结果发回这里。";
  }
}

export type WeixinDecisionResult = "approved" | "declined" | "not_applied";

export function weixinDecisionReply(result: WeixinDecisionResult): string {
  if (result === "approved") {
    return "您已在微信中确认。本次授权已经记录，任务会继续执行；它不会变成其他操作的永久放行。";
  }
  if (result === "declined") return "您已在微信中拒绝。本次操作没有执行，任务已停止。";
  return "这条确认未能应用，本次高权限操作没有执行。请直接在微信里重新发送任务，我会重新发起确认。";
}

// A submission that started no run ends its command with one reply.
export function weixinNoRunReply(assistantText: string): string {
  return assistantText.trim() || "这项请求需要在电脑上继续处理，本次微信任务已结束。";
}

export const weixinConsentMissingText = "请先在电脑上同意启用云端 AI 处理，再从微信发送任务";
