// The fixed texts and choices of the dialogs.
import type { PhoneUploadSession } from "../../infrastructure/nativeCommandTypes";

export function phoneUploadStatusLine(session: Pick<PhoneUploadSession, "status" | "uploadedCount">): string {
  switch (session.status) {
    case "active":
      return session.uploadedCount > 0 ? "已接收，最新图片已放入对话输入区" : "等待手机发送";
    case "complete":
      return "本次图片已全部接收";
    case "expired":
      return "二维码已过期，请关闭后重新打开";
    default:
      return "本次上传已结束";
  }
}

/** A size in KiB with one decimal, as the received-images list shows it. */
export function kibibytes(byteLength: number): string {
  return `${(byteLength / 1024).toFixed(1)} KiB`;
}

export const aspectRatioChoices = [
  { value: "1:1", label: "正方形 1:1" },
  { value: "4:3", label: "横向 4:3" },
  { value: "3:4", label: "竖向 3:4" },
  { value: "16:9", label: "宽屏 16:9" },
  { value: "9:16", label: "竖屏 9:16" },
] as const;

export const gradeChoices = [
  { value: "高中", label: "暂不设置" },
  { value: "高一", label: "高一" },
  { value: "高二", label: "高二" },
  { value: "高三", label: "高三" },
] as const;
