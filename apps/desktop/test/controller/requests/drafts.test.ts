import { describe, expect, it } from "vitest";
import { composerDraftKey } from "../../../src/rules/tasks/conversationDrafts";
import { clearComposer, setActiveExpertId, setComposerText, watchComposerDrafts } from "../../../src/controller/requests/drafts";
import { patchSlice, setSlice } from "../../../src/store/store";
import { fakeController, markLoaded, memoryStorage } from "../../support/controllerFake";

const keyOf = (studentId: string) => composerDraftKey("workspace-local", studentId);

function twoChildren(storage = memoryStorage()) {
  const fake = fakeController({ storage });
  const product = structuredClone(fake.context.store.getState().product);
  product.workspace.students.push({ id: "student-2", displayName: "妹妹", grade: "高一" });
  setSlice(fake.context.store, "product", product);
  return fake;
}

function switchTo(fake: ReturnType<typeof twoChildren>, studentId: string) {
  const product = fake.context.store.getState().product;
  setSlice(fake.context.store, "product", { ...product, workspace: { ...product.workspace, currentStudentId: studentId } });
}

describe("composer drafts in the controller", () => {
  it("restores each student's text and expert across switches, writing on every keystroke", () => {
    const fake = twoChildren();
    const stop = watchComposerDrafts(fake.context);
    markLoaded(fake.context);
    setComposerText(fake.context, "函");
    setComposerText(fake.context, "函数");
    setActiveExpertId(fake.context, "math-explanation");
    expect(JSON.parse(fake.storage.items.get(keyOf("student-local"))!)).toMatchObject({ text: "函数", activeExpertId: "math-explanation" });

    switchTo(fake, "student-2");
    expect(fake.context.store.getState().composer).toMatchObject({ composerText: "", activeExpertId: null });
    setComposerText(fake.context, "英语");
    switchTo(fake, "student-local");
    expect(fake.context.store.getState().composer).toMatchObject({ composerText: "函数", activeExpertId: "math-explanation" });
    switchTo(fake, "student-2");
    expect(fake.context.store.getState().composer.composerText).toBe("英语");
    stop();
  });

  it("writes nothing back for values just read, and the first keystroke after them is kept", () => {
    const storage = memoryStorage();
    storage.items.set(keyOf("student-local"), JSON.stringify({ text: "草稿", skillId: "open-analysis", activeExpertId: "nobody", updatedAt: "2026-01-01T00:00:00.000Z" }));
    const writes: string[] = [];
    const setItem = storage.setItem;
    storage.setItem = (key, value) => (writes.push(value), setItem(key, value));
    const fake = twoChildren(storage);
    // Twice, as StrictMode mounts effects twice.
    watchComposerDrafts(fake.context)();
    const stop = watchComposerDrafts(fake.context);
    expect(fake.context.store.getState().composer.composerText).toBe("草稿");
    markLoaded(fake.context);
    expect(fake.context.store.getState()).toMatchObject({ composer: { composerText: "草稿", activeExpertId: null }, navigation: { composerSkillId: "open-analysis" } });
    expect(writes).toEqual([]);
    setComposerText(fake.context, "草稿！");
    expect(writes.map((value) => JSON.parse(value).text)).toEqual(["草稿！"]);
    stop();
  });

  it.each([
    ["before the load", false],
    ["after the load (the browser preview)", true],
  ])("keeps the first keystroke after a draft restored by a single start %s", (_case, loadedFirst) => {
    const storage = memoryStorage();
    storage.items.set(keyOf("student-local"), JSON.stringify({ text: "草稿", skillId: "open-analysis", updatedAt: "2026-01-01T00:00:00.000Z" }));
    const fake = twoChildren(storage);
    if (loadedFirst) markLoaded(fake.context);
    const stop = watchComposerDrafts(fake.context);
    if (!loadedFirst) markLoaded(fake.context);
    expect(fake.context.store.getState().composer.composerText).toBe("草稿");
    setComposerText(fake.context, "");
    expect(fake.storage.items.has(keyOf("student-local"))).toBe(false);
    stop();
  });

  it("clearing the composer removes the draft", () => {
    const fake = twoChildren();
    markLoaded(fake.context);
    const stop = watchComposerDrafts(fake.context);
    setComposerText(fake.context, "问题");
    clearComposer(fake.context, "open-analysis");
    expect(fake.storage.items.has(keyOf("student-local"))).toBe(false);
    setComposerText(fake.context, "  ");
    patchSlice(fake.context.store, "navigation", { composerSkillId: "immediate-learning" });
    expect(fake.storage.items.size).toBe(0);
    stop();
  });
});
