import { describe, expect, it } from "vitest";
import { invoke, listen } from "../../../src/infrastructure/bridge";
import { detectPlatform, platformGuidanceTexts } from "../../../src/rules/settings/platformGuidance";

describe("platform guidance", () => {
  it("gives the Linux texts with the place to look on Linux", () => {
    expect(platformGuidanceTexts("linux")).toEqual({
      audioUnavailable: "当前系统不支持录音，请检查系统的音频输入设备",
      microphonePermission: "麦克风权限未开启，请在系统设置的“隐私 > 麦克风”中允许澄栎使用麦克风",
      notificationPermission: "系统没有允许通知，可在系统设置的“通知”中重新开启。",
    });
    expect(platformGuidanceTexts("windows").notificationPermission).toBe(
      "系统没有允许通知，可在 Windows“设置 > 系统 > 通知”中重新开启。",
    );
  });

  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "macos"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "windows"],
  ])("starts from the user agent %s as %s", (userAgent, platform) => {
    expect(detectPlatform(userAgent)).toBe(platform);
  });
});

describe("outside the desktop shell", () => {
  it("calls no command and subscribes to nothing", async () => {
    await expect(invoke("platform_status")).rejects.toBe("the desktop shell is not available");
    await expect(listen("scheduled-reminder-due", () => undefined)).rejects.toBe("the desktop shell is not available");
  });
});
