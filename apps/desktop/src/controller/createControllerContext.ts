// Assembles the controller's context: the store with its initial state, the
// reducer's dispatch, the back end, storage and page, and the services of the
// neighbouring concerns. Tests hand in their own parts.
import { createInitialLocalState, productStateReducer } from "@quorvellin/domain";
import { fetchSkillDocument } from "@quorvellin/skills";
import { pageBackEnd } from "../infrastructure/nativeCommands";
import type { BackEnd } from "../infrastructure/nativeCommands";
import { shellFetch } from "../infrastructure/shellHttp";
import { platformModelConnection } from "../model/platform";
import { createModelRuntime } from "../model/runtime";
import { detectPlatform } from "../rules/settings/platformGuidance";
import { pageStorage, readPreferences } from "../rules/settings/preferences";
import type { KeyValueStorage } from "../rules/settings/preferences";
import { initialControllerState } from "../store/controllerState";
import { createStore, setSlice } from "../store/store";
import type { ControllerContext, SubmissionContextParts } from "./context";
import { createMediaRefs } from "./media/mediaRefs";
import { submissionServices } from "./requests/submissionServices";
import { previewWorkspaceLocation } from "./workspace/workspaceStatus";

export function createControllerContext(
  backEnd: BackEnd = pageBackEnd,
  page: typeof globalThis = globalThis,
  storage: KeyValueStorage | undefined = pageStorage(),
  parts: Partial<SubmissionContextParts> = {},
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
  const context: ControllerContext = {
    store,
    dispatch(action) {
      const current = store.getState().product;
      setSlice(store, "product", productStateReducer(current, action));
      for (const watch of context.dispatchWatchers) watch(action);
    },
    backEnd,
    storage,
    initialPreferences,
    page,
    now: () => Date.now(),
    workspaceRefreshes: { generation: 0 },
    drafts: { scopeKey: "", justLoaded: false },
    searches: { generation: 0 },
    fetchSkillDocument: (url) => fetchSkillDocument(url, backEnd.shell ? shellFetch : undefined),
    uuid: () => crypto.randomUUID(),
    nextTurn: (task) => void setTimeout(task, 0),
    modelRegistry: parts.modelRegistry ?? createModelRuntime(backEnd.shell),
    services: submissionServices(platformModelConnection),
    session: {
      runAbortController: null,
      steeringBuffer: [],
      replayedPrompt: "",
      consentPromptShown: false,
      composerInput: null,
      shownStudentId: undefined,
      carriedSwitchStudentId: null,
      runsExecuted: new Set(),
      stageReviewChecked: new Set(),
      schedulePromptsShown: new Set(),
      scheduledRunsStarted: new Set(),
      familySkillRunsDone: new Set(),
      weixinRunIds: new Set(),
      previousTaskStatuses: undefined,
    },
    ...parts,
    media: createMediaRefs(),
    productSaves: { saver: undefined },
    runVoice: { runFailed: () => undefined, replyReady: () => undefined },
    dispatchWatchers: new Set(),
  };
  return context;
}
