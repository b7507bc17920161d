// Fixed texts that tell the family how to fix a missing microphone, a
// refused microphone permission or refused notifications, per platform.
import type { Platform } from "@quorvellin/contracts";

export interface PlatformGuidance {
  audioUnavailable: string;
  microphonePermission: string;
  notificationPermission: string;
}

const guidance: Record<Platform, PlatformGuidance> = {
  windows: {
    audioUnavailable: "当前系统不支持录音，请检查 Windows 音频组件",
    microphonePermission: "麦克风权限未开启，请在 Windows“设置 > 隐私和安全性 > 麦克风”中允许澄栎使用麦克风",
    notificationPermission: "系统没有允许通知，可在 Windows“设置 > 系统 > 通知”中重新开启。",
  },
  macos: {
    audioUnavailable: "当前系统不支持录音，请检查 macOS 音频输入设置",
    microphonePermission: "麦克风权限未开启，请在 macOS“系统设置 > 隐私与安全性 > 麦克风”中允许澄栎使用麦克风",
    notificationPermission: "系统没有允许通知，可在 macOS“系统设置 > 通知”中重新开启。",
  },
  linux: {
    audioUnavailable: "当前系统不支持录音，请检查系统的音频输入设备",
    microphonePermission: "麦克风权限未开启，请在系统设置的“隐私 > 麦克风”中允许澄栎使用麦克风",
    notificationPermission: "系统没有允许通知，可在系统设置的“通知”中重新开启。",
  },
};

/** The platform before `platform_status` answers, from the browser's user-agent text. */
export function detectPlatform(userAgent: string): Platform {
  return userAgent.includes("Macintosh") || userAgent.includes("Mac OS X") ? "macos" : "windows";
}

export function platformGuidanceTexts(platform: Platform): PlatformGuidance {
  return guidance[platform];
}
