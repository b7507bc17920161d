// The words of the settings dialog: WeChat badges and notes, the update row's
// line and the pairing code field.
import type { ApplicationUpdateStatus } from "../../infrastructure/nativeCommandTypes";
import type { WeixinStatus } from "../../rules/weixin/weixinRemoteControl";

export function weixinStateBadge(state: WeixinStatus): string {
  switch (state) {
    case "online":
      return "在线";
    case "paused":
      return "已暂停";
    case "stopped":
      return "已紧急停止";
    case "reconnect_required":
      return "需要重连";
    case "connecting":
    case "waiting":
    case "verification_required":
      return "正在连接";
    default:
      return "未连接";
  }
}

export function weixinMediaNote(activity: string): string {
  switch (activity) {
    case "downloading":
      return "正在从微信安全接收资料…";
    case "importing":
      return "正在保存原始资料并提取可读内容…";
    case "transcribing":
      return "正在把微信语音转换为文字…";
    default:
      return "正在解密微信资料…";
  }
}

/** What the pairing code field keeps of a typed text: its digits, at most 8. */
export function pairingCodeDigits(text: string): string {
  return text.replace(/\D/g, "").slice(0, 8);
}

export function pairingCodeComplete(code: string): boolean {
  return /^\d{4,8}$/.test(code);
}

export function updateAvailable(status: ApplicationUpdateStatus | null): boolean {
  return status !== null && status.configured && status.available;
}

export function updateRowLine(status: ApplicationUpdateStatus | null, waitReason: string | null): string {
  if (status === null) return "联网后自动检查，只安装通过发布签名验证的版本";
  if (!status.configured) return "当前内测包未配置发布通道";
  if (status.available) return `发现版本 ${status.version ?? ""}${waitReason ? ` · ${waitReason}` : " · 由您确认后安装"}`;
  return `当前已是最新版 ${status.currentVersion}`;
}
