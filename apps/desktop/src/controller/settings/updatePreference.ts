// A preference changed by the family: the controller's state first, then
// the stored form.
import { writePreference } from "../../rules/settings/preferences";
import type { PreferenceName, Preferences } from "../../rules/settings/preferences";
import { setSlice } from "../../store/store";
import type { ControllerContext } from "../context";

/** Changes one preference in the controller's state and stores it. */
export function updatePreference<N extends PreferenceName>(context: ControllerContext, name: N, value: Preferences[N]): void {
  setSlice(context.store, "preferences", { ...context.store.getState().preferences, [name]: value });
  writePreference(context.storage, name, value);
}
