// The family's appearance choices and how they become the four attributes of
// the application's root element that the style sheet keys on.

export const appearanceThemeIds = ["quorvellin", "morning-study", "celadon-academy", "clear-focus"] as const;
export type AppearanceThemeId = (typeof appearanceThemeIds)[number];

export interface AppearanceSettings {
  themeId: AppearanceThemeId;
  companionEnabled: boolean;
  companionExpertId: string | null;
  textSize: "standard" | "large";
  highContrast: boolean;
  reduceMotion: boolean;
}

export const defaultAppearanceSettings: AppearanceSettings = {
  themeId: "quorvellin",
  companionEnabled: true,
  companionExpertId: null,
  textSize: "standard",
  highContrast: false,
  reduceMotion: false,
};

function booleanOr(value: unknown, fallback: boolean): boolean {
  return typeof value === "boolean" ? value : fallback;
}

/** Stored text → settings; every member that does not pass takes its default. */
export function parseAppearanceSettings(text: string | null | undefined, expertIds: readonly string[]): AppearanceSettings {
  if (text === null || text === undefined) return { ...defaultAppearanceSettings };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { ...defaultAppearanceSettings };
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return { ...defaultAppearanceSettings };
  const stored = value as Record<string, unknown>;
  const defaults = defaultAppearanceSettings;
  return {
    themeId: (appearanceThemeIds as readonly unknown[]).includes(stored.themeId)
      ? (stored.themeId as AppearanceThemeId)
      : defaults.themeId,
    companionEnabled: booleanOr(stored.companionEnabled, defaults.companionEnabled),
    companionExpertId:
      typeof stored.companionExpertId === "string" && expertIds.includes(stored.companionExpertId)
        ? stored.companionExpertId
        : null,
    textSize: stored.textSize === "large" ? "large" : "standard",
    highContrast: booleanOr(stored.highContrast, defaults.highContrast),
    reduceMotion: booleanOr(stored.reduceMotion, defaults.reduceMotion),
  };
}

/** The root element's attributes for the given settings. */
export function appearanceAttributes(settings: AppearanceSettings) {
  return {
    "data-appearance-theme": settings.themeId,
    "data-text-size": settings.textSize,
    "data-contrast": settings.highContrast ? "high" : "standard",
    "data-reduced-motion": settings.reduceMotion ? "true" : "false",
  } as const;
}

export interface AppearanceTheme {
  id: AppearanceThemeId;
  name: string;
  atmosphere: string;
  description: string;
  /** Surface, accent and pale accent, shown as the theme card's swatches. */
  colors: readonly [string, string, string];
}

export const appearanceThemes: readonly AppearanceTheme[] = [
  {
    id: "quorvellin",
    name: "澄栎本色",
    atmosphere: "稳重 · 温暖",
    description: "宣纸米白与澄栎红，喜庆但不喧闹，适合家庭长期使用。",
    colors: ["#fffdf9", "#b7352d", "#f8e8e3"],
  },
  {
    id: "morning-study",
    name: "晨光书房",
    atmosphere: "明亮 · 松弛",
    description: "柔和晨光与麦芽金，让学习空间更轻松。",
    colors: ["#fffaf0", "#9a5f2b", "#f3dfbd"],
  },
  {
    id: "celadon-academy",
    name: "青瓷书院",
    atmosphere: "东方 · 沉静",
    description: "青瓷、竹影和宣纸色，安静但不沉闷。",
    colors: ["#f7faf5", "#28665c", "#dcebe3"],
  },
  {
    id: "clear-focus",
    name: "清蓝专注",
    atmosphere: "清爽 · 专注",
    description: "低饱和清蓝减少干扰，适合长时间阅读。",
    colors: ["#f7fbfd", "#356d91", "#dcecf4"],
  },
];

export type CompanionStatus = "running" | "waiting" | "completed" | "failed" | "cancelled" | "idle";
export type CompanionTone = "working" | "attention" | "complete" | "quiet" | "ready";

export function companionStatusPresentation(status: string): { label: string; detail: string; tone: CompanionTone } {
  switch (status) {
    case "running":
      return { label: "正在陪您处理", detail: "任务进行中，可继续补充信息", tone: "working" };
    case "waiting":
      return { label: "等您补充或确认", detail: "直接在下方回复，任务会接着进行", tone: "attention" };
    case "completed":
      return { label: "成果已经准备好", detail: "可以查看、保存或继续调整", tone: "complete" };
    case "failed":
      return { label: "这一步遇到了问题", detail: "内容仍保留，可以重新尝试", tone: "attention" };
    case "cancelled":
      return { label: "任务已经停止", detail: "需要时可以重新开始", tone: "quiet" };
    default:
      return { label: "随时可以开始", detail: "告诉我今天最想解决的事情", tone: "ready" };
  }
}

/** The settings a "restore default" leaves: the look reset, the companion kept. */
export function restoredAppearance(settings: AppearanceSettings): AppearanceSettings {
  const { themeId, textSize, highContrast, reduceMotion } = defaultAppearanceSettings;
  return { ...settings, themeId, textSize, highContrast, reduceMotion };
}
