// Binds the preferences and the frame's dialogs to React.
import { useCallback } from "react";
import { useSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import type { AppearanceSettings } from "../../rules/settings/appearanceExperience";
import {
  applyAppearanceDraft,
  closeAppearanceDialog,
  openAppearanceDialog,
  openSettingsDialog,
  restoreDefaultAppearance,
  setAppearanceDraftMember,
  setGlobalSearchOpen,
  updateSavedAppearanceSettings,
} from "./dialogs";
import { updatePreference } from "./updatePreference";
import type { PreferenceName, Preferences } from "../../rules/settings/preferences";

export function useDialogs(context: ControllerContext) {
  const preferences = useSlice(context.store, "preferences");
  const dialogs = useSlice(context.store, "dialogs");
  return {
    preferences,
    dialogs,
    /** The draft while the appearance dialog tries one, else the saved appearance. */
    appearanceSettings: dialogs.appearanceDraft ?? preferences.appearanceSettings,
    updatePreference: useCallback(
      <N extends PreferenceName>(name: N, value: Preferences[N]) => updatePreference(context, name, value),
      [context],
    ),
    openAppearanceDialog: useCallback(() => openAppearanceDialog(context), [context]),
    setAppearanceDraftMember: useCallback(
      <K extends keyof AppearanceSettings>(name: K, value: AppearanceSettings[K]) =>
        setAppearanceDraftMember(context, name, value),
      [context],
    ),
    restoreDefaultAppearance: useCallback(() => restoreDefaultAppearance(context), [context]),
    closeAppearanceDialog: useCallback(() => closeAppearanceDialog(context), [context]),
    applyAppearanceDraft: useCallback(() => applyAppearanceDraft(context), [context]),
    updateSavedAppearanceSettings: useCallback(
      (settings: AppearanceSettings) => updateSavedAppearanceSettings(context, settings),
      [context],
    ),
    openSettingsDialog: useCallback(() => openSettingsDialog(context), [context]),
    setGlobalSearchOpen: useCallback((open: boolean) => setGlobalSearchOpen(context, open), [context]),
  };
}
