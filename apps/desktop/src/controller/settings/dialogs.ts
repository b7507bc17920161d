// The frame's dialogs: appearance, settings and the global search.
import { restoredAppearance } from "../../rules/settings/appearanceExperience";
import type { AppearanceSettings } from "../../rules/settings/appearanceExperience";
import { patchSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import { updatePreference } from "./updatePreference";

/** Opens the appearance dialog with the saved appearance as its draft. */
export function openAppearanceDialog(context: ControllerContext): void {
  patchSlice(context.store, "dialogs", {
    appearanceDraft: context.store.getState().preferences.appearanceSettings,
    appearanceDialogOpen: true,
  });
}

/** Changes one member of the appearance being tried; nothing is stored. */
export function setAppearanceDraftMember<K extends keyof AppearanceSettings>(
  context: ControllerContext,
  name: K,
  value: AppearanceSettings[K],
): void {
  const draft = context.store.getState().dialogs.appearanceDraft;
  if (draft !== null) patchSlice(context.store, "dialogs", { appearanceDraft: { ...draft, [name]: value } });
}

export function restoreDefaultAppearance(context: ControllerContext): void {
  const draft = context.store.getState().dialogs.appearanceDraft;
  if (draft !== null) patchSlice(context.store, "dialogs", { appearanceDraft: restoredAppearance(draft) });
}

/** Drops the draft: the window returns to the saved appearance. */
export function closeAppearanceDialog(context: ControllerContext): void {
  patchSlice(context.store, "dialogs", { appearanceDraft: null, appearanceDialogOpen: false });
}

export function updateSavedAppearanceSettings(context: ControllerContext, settings: AppearanceSettings): void {
  updatePreference(context, "appearanceSettings", settings);
}

export function applyAppearanceDraft(context: ControllerContext): void {
  const draft = context.store.getState().dialogs.appearanceDraft;
  if (draft !== null) updateSavedAppearanceSettings(context, draft);
  closeAppearanceDialog(context);
}

export function openSettingsDialog(context: ControllerContext): void {
  patchSlice(context.store, "dialogs", { settingsDialogOpen: true });
}

export function setGlobalSearchOpen(context: ControllerContext, globalSearchOpen: boolean): void {
  patchSlice(context.store, "dialogs", { globalSearchOpen });
}
