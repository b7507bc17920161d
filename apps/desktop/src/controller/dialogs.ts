// The frame's dialogs: appearance, settings and the global search.
import { patchSlice } from "../store/store";
import type { ControllerContext } from "./context";

/** Opens the appearance dialog with the saved appearance as its draft. */
export function openAppearanceDialog(context: ControllerContext): void {
  patchSlice(context.store, "dialogs", {
    appearanceDraft: context.store.getState().preferences.appearanceSettings,
    appearanceDialogOpen: true,
  });
}

export function openSettingsDialog(context: ControllerContext): void {
  patchSlice(context.store, "dialogs", { settingsDialogOpen: true });
}

export function setGlobalSearchOpen(context: ControllerContext, globalSearchOpen: boolean): void {
  patchSlice(context.store, "dialogs", { globalSearchOpen });
}
