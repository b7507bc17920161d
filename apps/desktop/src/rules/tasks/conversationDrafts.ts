// The unsent composer text of each workspace and student, kept in local
// storage so that a half-typed question survives a restart or a switch to
// the other child. A failing storage is ignored everywhere: a draft is a
// convenience, never a reason to stop typing.
import { skillIdSchema } from "@quorvellin/contracts";
import { cutUtf16 } from "@quorvellin/domain";

/** The part of local storage drafts use. */
export interface DraftStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface ComposerDraft {
  text: string;
  skillId: string;
  activeExpertId: string | null;
  updatedAt: string;
}

export interface ComposerDraftFields {
  text: string;
  skillId: string;
  activeExpertId: string | null;
}

export const draftTextLimit = 20000;
const expertIdLimit = 120;
const draftSkillIds: ReadonlySet<string> = new Set(skillIdSchema.out.options);
const epoch = "1970-01-01T00:00:00.000Z";

export function composerDraftKey(workspaceId: string, studentId: string): string {
  return `quorvellin:conversation-draft:v1:${encodeURIComponent(workspaceId)}:${encodeURIComponent(studentId)}`;
}

function draftSkillId(value: unknown): string {
  return typeof value === "string" && draftSkillIds.has(value) ? value : "immediate-learning";
}

function draftExpertId(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const trimmed = cutUtf16(value.trim(), expertIdLimit);
  return trimmed === "" ? null : trimmed;
}

function draftTime(value: unknown): string {
  if (typeof value !== "string") return epoch;
  const time = Date.parse(value);
  return Number.isFinite(time) ? new Date(time).toISOString() : epoch;
}

export function readComposerDraft(
  storage: DraftStorage | undefined,
  workspaceId: string,
  studentId: string,
): ComposerDraft | null {
  let stored: string | null;
  try {
    stored = storage?.getItem(composerDraftKey(workspaceId, studentId)) ?? null;
  } catch {
    return null;
  }
  if (stored === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const draft = value as Record<string, unknown>;
  return {
    text: typeof draft.text === "string" ? cutUtf16(draft.text, draftTextLimit) : "",
    skillId: draftSkillId(draft.skillId),
    activeExpertId: draftExpertId(draft.activeExpertId),
    updatedAt: draftTime(draft.updatedAt),
  };
}

export function removeComposerDraft(storage: DraftStorage | undefined, workspaceId: string, studentId: string): void {
  try {
    storage?.removeItem(composerDraftKey(workspaceId, studentId));
  } catch {
    // A draft that cannot be removed is only stale text for later.
  }
}

/** Stores the fields; a blank text removes the draft instead. */
export function writeComposerDraft(
  storage: DraftStorage | undefined,
  workspaceId: string,
  studentId: string,
  fields: ComposerDraftFields,
  now: Date = new Date(),
): void {
  if (fields.text.trim() === "") {
    removeComposerDraft(storage, workspaceId, studentId);
    return;
  }
  const draft: ComposerDraft = {
    text: cutUtf16(fields.text, draftTextLimit),
    skillId: draftSkillId(fields.skillId),
    activeExpertId: draftExpertId(fields.activeExpertId),
    updatedAt: now.toISOString(),
  };
  try {
    storage?.setItem(composerDraftKey(workspaceId, studentId), JSON.stringify(draft));
  } catch {
    // Full or refused storage: the text stays in the composer.
  }
}
