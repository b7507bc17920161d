import { describe, expect, it } from "vitest";
import { kibibytes, phoneUploadStatusLine } from "./dialogText";

describe("phone upload lines", () => {
  it.each([
    ["active", 0, "等待手机发送"],
    ["active", 1, "已接收，最新图片已放入对话输入区"],
    ["complete", 1, "本次图片已全部接收"],
    ["expired", 0, "二维码已过期，请关闭后重新打开"],
    ["revoked", 0, "本次上传已结束"],
  ] as const)("a session %s with %i images reads %s", (status, uploadedCount, line) => {
    expect(phoneUploadStatusLine({ status, uploadedCount })).toBe(line);
  });

  it("shows sizes in KiB with one decimal", () => {
    expect([0, 1536, 1_048_576].map(kibibytes)).toEqual(["0.0 KiB", "1.5 KiB", "1024.0 KiB"]);
  });
});
