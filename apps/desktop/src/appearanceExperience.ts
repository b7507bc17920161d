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
