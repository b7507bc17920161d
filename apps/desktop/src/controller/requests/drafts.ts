// The composer draft of the current workspace and student: read whenever
// the scope changes (and once after the load), written on every change of
// the composer after that. Both reactions run from one store subscription,
// not from render effects, so StrictMode's doubled effects cannot make the
// just-loaded guard swallow a keystroke or rewrite a draft it just read.
import { composerDraftKey, readComposerDraft, removeComposerDraft, writeComposerDraft } from "../../rules/tasks/conversationDrafts";
import { expertProfileIds } from "../../rules/experts/expertProfiles";
import type { ControllerState } from "../../store/controllerState";
import { patchSlice } from "../../store/store";
import type { ControllerContext } from "../context";

export interface ResetOptions {
  preserveComposer?: boolean;
  preserveDraftContext?: boolean;
}

const knownExperts: ReadonlySet<string> = new Set(expertProfileIds);

interface DraftInputs {
  loaded: boolean;
  scopeKey: string;
  text: string;
  skillId: string;
  activeExpertId: string | null;
}

function draftInputs(state: ControllerState): DraftInputs {
  return {
    loaded: state.persistence.loaded,
    scopeKey: composerDraftKey(state.product.workspace.id, state.product.workspace.currentStudentId),
    text: state.composer.composerText,
    skillId: state.navigation.composerSkillId,
    activeExpertId: state.composer.activeExpertId,
  };
}

function composerChanged(before: DraftInputs, after: DraftInputs): boolean {
  return before.text !== after.text || before.skillId !== after.skillId || before.activeExpertId !== after.activeExpertId;
}

/** Puts the stored draft of the current scope into the composer; `full` also restores skill and expert. */
function loadDraft(context: ControllerContext, full: boolean): void {
  const { store, drafts } = context;
  const state = store.getState();
  const draft = readComposerDraft(context.storage, state.product.workspace.id, state.product.workspace.currentStudentId);
  const text = draft?.text ?? "";
  const skillId = full ? (draft?.skillId ?? "immediate-learning") : state.navigation.composerSkillId;
  const expert = draft?.activeExpertId ?? null;
  const activeExpertId = full ? (expert !== null && knownExperts.has(expert) ? expert : null) : state.composer.activeExpertId;
  drafts.scopeKey = draftInputs(state).scopeKey;
  // Set only when the composer is about to change: the change it causes clears it.
  drafts.justLoaded =
    text !== state.composer.composerText || skillId !== state.navigation.composerSkillId || activeExpertId !== state.composer.activeExpertId;
  if (!drafts.justLoaded) return;
  store.update((current) => ({
    ...current,
    navigation: { ...current.navigation, composerSkillId: skillId },
    composer: { ...current.composer, composerText: text, activeExpertId },
  }));
}

function persistDraft(context: ControllerContext, inputs: DraftInputs): void {
  const { drafts } = context;
  if (inputs.scopeKey !== drafts.scopeKey) return;
  if (drafts.justLoaded) {
    drafts.justLoaded = false;
    return;
  }
  const { product } = context.store.getState();
  writeComposerDraft(
    context.storage,
    product.workspace.id,
    product.workspace.currentStudentId,
    { text: inputs.text, skillId: inputs.skillId, activeExpertId: inputs.activeExpertId },
    new Date(context.now()),
  );
}

/** Starts both draft reactions; answers their end. */
export function watchComposerDrafts(context: ControllerContext): () => void {
  let seen = draftInputs(context.store.getState());
  if (seen.loaded) {
    loadDraft(context, true);
  } else {
    // Before the load the composer already shows the initial student's text.
    loadDraft(context, false);
  }
  // No reaction saw that change, so none may take the guard it set: it would swallow the first keystroke.
  context.drafts.justLoaded = false;
  seen = draftInputs(context.store.getState());
  return context.store.subscribe(() => {
    const before = seen;
    const next = draftInputs(context.store.getState());
    seen = next;
    if (!next.loaded) return;
    if (!before.loaded || next.scopeKey !== before.scopeKey) {
      loadDraft(context, true);
      return;
    }
    if (composerChanged(before, next)) persistDraft(context, next);
  });
}

export function setComposerText(context: ControllerContext, text: string): void {
  patchSlice(context.store, "composer", { composerText: text });
}

export function setActiveExpertId(context: ControllerContext, activeExpertId: string | null): void {
  patchSlice(context.store, "composer", { activeExpertId });
}

/**
 * The composer's part of the shared reset for another task: the composer
 * stays when asked to keep the draft context, or to keep a composer that
 * holds text; otherwise it is emptied for the skill and the draft dropped.
 */
export function resetComposerFields(context: ControllerContext, skillId: string, options: ResetOptions = {}): void {
  const text = context.store.getState().composer.composerText;
  if (options.preserveDraftContext === true || (options.preserveComposer === true && text.trim() !== "")) return;
  clearComposer(context, skillId);
}

/** Empties the composer for the skill and drops the student's draft. */
export function clearComposer(context: ControllerContext, skillId: string): void {
  const { product } = context.store.getState();
  removeComposerDraft(context.storage, product.workspace.id, product.workspace.currentStudentId);
  context.store.update((current) => ({
    ...current,
    navigation: { ...current.navigation, composerSkillId: skillId },
    composer: { ...current.composer, composerText: "", activeExpertId: null },
  }));
}
