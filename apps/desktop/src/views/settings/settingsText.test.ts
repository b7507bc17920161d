import { describe, expect, it } from "vitest";
import type { ApplicationUpdateStatus } from "../../infrastructure/nativeCommandTypes";
import { pairingCodeComplete, pairingCodeDigits, updateRowLine, weixinStateBadge } from "./settingsText";

const status = (fields: Partial<ApplicationUpdateStatus>): ApplicationUpdateStatus => ({
  configured: true,
  available: false,
  currentVersion: "1.4.0",
  rolloutEligible: true,
  rolloutPercentage: 100,
  ...fields,
});

describe("settings texts", () => {
  it.each([
    [null, null, "联网后自动检查，只安装通过发布签名验证的版本"],
    [status({ configured: false }), null, "当前内测包未配置发布通道"],
    [status({}), null, "当前已是最新版 1.4.0"],
    [status({ available: true, version: "1.5.0" }), null, "发现版本 1.5.0 · 由您确认后安装"],
    [status({ available: true, version: "1.5.0" }), "当前任务完成后可以更新", "发现版本 1.5.0 · 当前任务完成后可以更新"],
  ])("the update row reads %#", (value, reason, line) => {
    expect(updateRowLine(value, reason)).toBe(line);
  });

  it("keeps only up to 8 digits of a pairing code and needs at least 4", () => {
    expect(pairingCodeDigits("12a3-4567 89")).toBe("12345678");
    expect(pairingCodeComplete("123")).toBe(false);
    expect(pairingCodeComplete("1234")).toBe(true);
    expect(pairingCodeComplete("123456789")).toBe(false);
  });

  it("gives one badge word to each connection state", () => {
    expect(["online", "waiting", "verification_required", "failed", "idle", "stopped"].map((state) => weixinStateBadge(state as never))).toEqual([
      "在线",
      "正在连接",
      "正在连接",
      "未连接",
      "未连接",
      "已紧急停止",
    ]);
  });
});
