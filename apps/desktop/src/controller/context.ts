// The explicit context the controller's flows run over: the store they read
// and change, the reducer's dispatch, the back end, the page's storage and
// the page itself. The hooks create one per controller and hand it on.
import { createInitialLocalState, productStateReducer } from "@quorvellin/domain";
import type { ProductStateAction } from "@quorvellin/domain";
import { pageBackEnd } from "../infrastructure/nativeCommands";
import type { BackEnd } from "../infrastructure/nativeCommands";
import { detectPlatform } from "../platformGuidance";
import { initialControllerState } from "../store/controllerState";
import type { ControllerState } from "../store/controllerState";
import { createStore, setSlice } from "../store/store";
import type { Store } from "../store/store";
import { createMediaRefs } from "./mediaRefs";
import type { MediaRefs } from "./mediaRefs";
import { pageStorage, readPreferences } from "./preferences";
import type { KeyValueStorage, Preferences } from "./preferences";
import { previewWorkspaceLocation } from "./workspaceStatus";

export interface ControllerContext {
  store: Store<ControllerState>;
  /** Applies one reducer action to the product state; a refused action throws here, to the caller, and changes nothing. */
  dispatch(action: ProductStateAction): void;
  backEnd: BackEnd;
  storage: KeyValueStorage | undefined;
  /** The preferences as read when the controller was created. */
  initialPreferences: Preferences;
  page: typeof globalThis;
  now(): number;
  /** Raised whenever a workspace refresh's inputs change or the controller goes away: refreshes begun before then report nothing. */
  workspaceRefreshes: { generation: number };
  media: MediaRefs;
}

export function createControllerContext(
  backEnd: BackEnd = pageBackEnd,
  page: typeof globalThis = globalThis,
  storage: KeyValueStorage | undefined = pageStorage(),
): ControllerContext {
  const initialPreferences = readPreferences(storage);
  const store = createStore(
    initialControllerState({
      shell: backEnd.shell,
      product: createInitialLocalState(),
      preferences: initialPreferences,
      platform: detectPlatform(page.navigator?.userAgent ?? ""),
      workspaceLocation: backEnd.shell ? null : previewWorkspaceLocation,
    }),
  );
  return {
    store,
    dispatch(action) {
      const current = store.getState().product;
      setSlice(store, "product", productStateReducer(current, action));
    },
    backEnd,
    storage,
    initialPreferences,
    page,
    now: () => Date.now(),
    workspaceRefreshes: { generation: 0 },
    media: createMediaRefs(),
  };
}
