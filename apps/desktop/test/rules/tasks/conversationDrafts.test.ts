import { describe, expect, it } from "vitest";
import { composerDraftKey, readComposerDraft, removeComposerDraft, writeComposerDraft } from "../../../src/rules/tasks/conversationDrafts";

function memoryStorage(failing = false) {
  const items = new Map<string, string>();
  return {
    items,
    getItem: (key: string) => {
      if (failing) throw new Error("denied");
      return items.get(key) ?? null;
    },
    setItem: (key: string, value: string) => {
      if (failing) throw new Error("quota");
      items.set(key, value);
    },
    removeItem: (key: string) => {
      if (failing) throw new Error("denied");
      items.delete(key);
    },
  };
}

const key = composerDraftKey("workspace local", "student/1");
const when = new Date("2026-03-01T08:00:00.000Z");

describe("composer drafts", () => {
  it("keys by encoded workspace and student", () => {
    expect(key).toBe("quorvellin:conversation-draft:v1:workspace%20local:student%2F1");
  });

  it("stores the checked fields, cut to 20000 without splitting a pair", () => {
    const storage = memoryStorage();
    writeComposerDraft(storage, "workspace local", "student/1", { text: `${"字".repeat(19999)}😀`, skillId: "weekly-review", activeExpertId: `  ${"e".repeat(130)} ` }, when);
    const stored = JSON.parse(storage.items.get(key)!);
    expect(stored.text).toBe("字".repeat(19999));
    expect(stored.skillId).toBe("immediate-learning");
    expect(stored.activeExpertId).toBe("e".repeat(120));
    expect(stored.updatedAt).toBe(when.toISOString());
    writeComposerDraft(storage, "workspace local", "student/1", { text: "x".repeat(25000), skillId: "open-analysis", activeExpertId: null }, when);
    expect(readComposerDraft(storage, "workspace local", "student/1")).toEqual({
      text: "x".repeat(20000),
      skillId: "open-analysis",
      activeExpertId: null,
      updatedAt: when.toISOString(),
    });
  });

  it("a blank text removes the draft", () => {
    const storage = memoryStorage();
    writeComposerDraft(storage, "workspace local", "student/1", { text: "hi", skillId: "open-analysis", activeExpertId: null }, when);
    writeComposerDraft(storage, "workspace local", "student/1", { text: " \n", skillId: "open-analysis", activeExpertId: null }, when);
    expect(storage.items.has(key)).toBe(false);
  });

  it.each([
    ["not JSON", "{", null],
    ["not an object", "[1]", null],
    ["a bad member", JSON.stringify({ text: 3, skillId: "weekly-review", activeExpertId: " ", updatedAt: "yesterday" }), { text: "", skillId: "immediate-learning", activeExpertId: null, updatedAt: "1970-01-01T00:00:00.000Z" }],
  ])("reads %s", (_case, stored, draft) => {
    const storage = memoryStorage();
    storage.items.set(key, stored);
    expect(readComposerDraft(storage, "workspace local", "student/1")).toEqual(draft);
  });

  it("ignores a failing storage", () => {
    const storage = memoryStorage(true);
    expect(() => writeComposerDraft(storage, "w", "s", { text: "x", skillId: "open-analysis", activeExpertId: null })).not.toThrow();
    expect(() => removeComposerDraft(storage, "w", "s")).not.toThrow();
    expect(readComposerDraft(storage, "w", "s")).toBeNull();
    expect(readComposerDraft(undefined, "w", "s")).toBeNull();
  });
});
