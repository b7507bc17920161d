import { describe, expect, it } from "vitest";
import type { KnowledgePackSearchHit, KnowledgePackStatus } from "../../infrastructure/nativeCommandTypes";
import { createCurrentGuard } from "./currentGuard";
import {
  addPackEntryToVocabulary,
  discoverKnowledgePack,
  installKnowledgePackFromCatalog,
  removeKnowledgePack,
  searchKnowledgePack,
} from "./knowledgePackFlows";
import type { PackManifestFacts } from "./vocabularyModel";
import { testContext, vocabularyItem } from "./vocabularyTestContext";

const status = (packId: string, state: KnowledgePackStatus["state"]): KnowledgePackStatus => ({
  packId,
  displayName: packId === "english-core-v1" ? "英语核心词汇" : "英语入门",
  state,
  installedBytes: state === "ready" ? 2048 : 0,
  entryCount: state === "ready" ? 12 : 0,
});

const manifest = (packId: string): PackManifestFacts => ({
  packId,
  displayName: "英语核心词汇",
  description: "高中英语核心词",
  version: "1.0.0",
  contentBytes: 4000,
  entryCount: 30,
});

describe("finding the pack", () => {
  it("prefers a ready pack and the catalogue entry with its id", async () => {
    let asked: string | null | undefined;
    const context = testContext(
      {
        readOfficialKnowledgePackStatus: (id) =>
          Promise.resolve(status(id, id === "english-foundations-starter" ? "ready" : "missing")),
        verifyOfficialKnowledgePackManifest: () => Promise.resolve(null),
      },
      {
        fetchKnowledgePackCatalog: () => Promise.resolve([manifest("english-core-v1"), manifest("english-foundations-starter")]),
        choosePreferredKnowledgePack: (list, packId) => ((asked = packId), list.find((entry) => entry.packId === packId)),
      },
    );
    await discoverKnowledgePack(context, createCurrentGuard());
    expect(asked).toBe("english-foundations-starter");
    expect(context.state.catalogPack?.packId).toBe("english-foundations-starter");
    expect(context.state.packStatus?.state).toBe("ready");
  });

  it("shows a catalogue failure only when no ready pack is installed", async () => {
    const offline = (state: KnowledgePackStatus["state"]) =>
      testContext(
        { readOfficialKnowledgePackStatus: (id) => Promise.resolve(status(id, state)) },
        { fetchKnowledgePackCatalog: () => Promise.reject(new Error("英语知识包目录暂时不可用，请稍后重试")) },
      );
    const missing = offline("missing");
    await discoverKnowledgePack(missing, createCurrentGuard());
    expect(missing.state.packError).toBe("英语知识包目录暂时不可用，请稍后重试");
    expect(missing.state.packStatus?.packId).toBe("english-core-v1");

    const ready = offline("ready");
    await discoverKnowledgePack(ready, createCurrentGuard());
    expect(ready.state.packError).toBe("");
    expect(ready.state.packStatus?.state).toBe("ready");
  });

  it("leaves the status unknown when every read fails, and stops for a removed view", async () => {
    const context = testContext(
      { readOfficialKnowledgePackStatus: () => Promise.reject("本地学习空间当前不可用") },
      { fetchKnowledgePackCatalog: () => Promise.reject("") },
    );
    await discoverKnowledgePack(context, createCurrentGuard());
    expect(context.state).toMatchObject({ packStatus: null, packError: "英语知识包目录暂时不可用" });

    const guard = createCurrentGuard();
    const removed = testContext({ readOfficialKnowledgePackStatus: (id) => Promise.resolve(status(id, "missing")) });
    const running = discoverKnowledgePack(removed, guard);
    guard.dispose();
    await running;
    expect(removed.calls).not.toContain("fetchKnowledgePackCatalog");
    expect(removed.state.packStatus).toBeNull();
  });

  it("calls nothing outside the shell", async () => {
    const context = testContext({}, {}, false);
    await discoverKnowledgePack(context, createCurrentGuard());
    expect(context.calls).toEqual([]);
  });
});

describe("installing and removing", () => {
  it("removes a broken copy before installing again", async () => {
    const context = testContext(
      {
        uninstallOfficialKnowledgePack: () => Promise.resolve({} as never),
        installOfficialKnowledgePack: () => Promise.resolve({} as never),
        readOfficialKnowledgePackStatus: (id) => Promise.resolve(status(id, "ready")),
      },
      { downloadKnowledgePackContent: () => Promise.resolve("content") },
    );
    context.state.catalogPack = manifest("english-core-v1");
    context.state.packStatus = status("english-core-v1", "broken");
    await installKnowledgePackFromCatalog(context);
    expect(context.calls).toEqual([
      "uninstallOfficialKnowledgePack",
      "downloadKnowledgePackContent",
      "installOfficialKnowledgePack",
      "readOfficialKnowledgePackStatus",
    ]);
    expect(context.state).toMatchObject({
      packBusy: false,
      successText: "英语核心词汇已下载并通过签名校验，可以开始检索。",
    });
    expect(context.state.packStatus?.state).toBe("ready");
  });

  it("keeps the status after a failed installation", async () => {
    const context = testContext({}, { downloadKnowledgePackContent: () => Promise.reject("") });
    context.state.catalogPack = manifest("english-core-v1");
    context.state.packStatus = status("english-core-v1", "missing");
    await installKnowledgePackFromCatalog(context);
    expect(context.state).toMatchObject({ packError: "英语知识包安装失败", packBusy: false });
    expect(context.state.packStatus?.state).toBe("missing");
  });

  it("changes nothing when the removal is declined", async () => {
    const context = testContext();
    context.confirm = () => false;
    context.state.packStatus = status("english-core-v1", "ready");
    await removeKnowledgePack(context);
    expect(context.calls).toEqual([]);
    expect(context.state.packStatus?.state).toBe("ready");
  });

  it("clears the results after a confirmed removal", async () => {
    const context = testContext({
      uninstallOfficialKnowledgePack: () => Promise.resolve({} as never),
      readOfficialKnowledgePackStatus: (id) => Promise.resolve(status(id, "missing")),
    });
    context.state.packStatus = status("english-core-v1", "ready");
    context.state.packResults = [{} as KnowledgePackSearchHit];
    await removeKnowledgePack(context);
    expect(context.state).toMatchObject({ packResults: [], successText: "知识包已移除，个人生词本和复习进度保持不变。" });
  });
});

describe("searching and adding entries", () => {
  const hit = (term: string, examples: string[] = []): KnowledgePackSearchHit => ({
    packId: "english-core-v1",
    sourceTitle: "英语核心词汇",
    entry: { term, phonetic: "/x/", partOfSpeech: "adj.", meaning: "有韧性的", examples, wordFamily: [] },
  });

  it("searches the trimmed query with the limit 8, and not while the query is blank", async () => {
    let asked: unknown[] = [];
    const context = testContext({
      searchOfficialKnowledgePack: (...args) => ((asked = args), Promise.resolve([hit("resilient")])),
    });
    context.state.packStatus = status("english-core-v1", "ready");
    context.state.packQuery = "   ";
    await searchKnowledgePack(context);
    expect(context.calls).toEqual([]);
    context.state.packQuery = " resil ";
    await searchKnowledgePack(context);
    expect(asked).toEqual(["english-core-v1", "resil", 8]);
    expect(context.state.packResults).toHaveLength(1);
  });

  it("adds an entry with its first example, and reports a known term without a call", async () => {
    const context = testContext({ saveVocabularyItem: (item) => Promise.resolve(item) });
    await addPackEntryToVocabulary(context, hit("resilient", ["She remained resilient.", "Second."]));
    expect(context.state.items[0]).toMatchObject({
      id: "vocabulary-id-1",
      sourceSentence: "She remained resilient.",
      sourceTitle: "英语核心词汇",
      phonetic: "/x/",
    });
    expect(context.state.successText).toBe("“resilient”已加入个人生词本，今天会进入第一轮记忆。");

    context.calls.length = 0;
    await addPackEntryToVocabulary(context, hit("Resilient"));
    expect(context.calls).toEqual([]);
    expect(context.state.successText).toBe("“Resilient”已经在个人生词本中。");
  });

  it("adds an entry without examples as an item without a sentence", async () => {
    const context = testContext({}, {}, false);
    context.state.items = [vocabularyItem("other")];
    await addPackEntryToVocabulary(context, hit("setback"));
    expect(context.state.items[1]).not.toHaveProperty("sourceSentence");
  });
});
