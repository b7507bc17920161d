// The English pack panel's operations: finding the pack (installed status,
// then the catalogue checked by the back end), installing, removing,
// searching, and adding an entry to the word list.
import { normalizeTerm } from "@quorvellin/domain";
import type { KnowledgePackSearchHit, KnowledgePackStatus } from "../../infrastructure/nativeCommandTypes";
import type { CurrentGuard } from "./currentGuard";
import { storeNewWord } from "./vocabularyFlows";
import { deriveVocabulary, failureMessage } from "./vocabularyModel";
import type { VocabularyContext } from "./vocabularyServices";

export function packIdOf(context: VocabularyContext): string | undefined {
  const { catalogPack, packStatus } = context.get();
  return catalogPack?.packId ?? packStatus?.packId;
}

/** Runs once per opening of the view; with a ready pack installed, a catalogue failure stays silent. */
export async function discoverKnowledgePack(context: VocabularyContext, guard: CurrentGuard): Promise<void> {
  const token = guard.next();
  context.update({ catalogPack: null, packStatus: null, packError: "", packResults: [] });
  if (!context.desktopRuntime) return;
  const { services } = context;
  let chosen: KnowledgePackStatus | undefined;
  for (const packId of services.preferredKnowledgePackIds) {
    try {
      const status = await services.commands.readOfficialKnowledgePackStatus(packId);
      if (chosen === undefined || status.state === "ready" || status.state === "broken") chosen = status;
      if (status.state === "ready") break;
    } catch {
      // An unreadable status is skipped; the next preferred pack may answer.
    }
  }
  if (!guard.isCurrent(token)) return;
  if (chosen !== undefined) context.update({ packStatus: chosen });
  const readyId = chosen?.state === "ready" ? chosen.packId : null;
  try {
    const manifest = services.choosePreferredKnowledgePack(await services.fetchKnowledgePackCatalog(), readyId);
    if (manifest === undefined || !guard.isCurrent(token)) return;
    await services.commands.verifyOfficialKnowledgePackManifest(manifest);
    if (!guard.isCurrent(token)) return;
    const status = await services.commands.readOfficialKnowledgePackStatus(manifest.packId);
    if (guard.isCurrent(token)) context.update({ catalogPack: manifest, packStatus: status });
  } catch (error) {
    if (guard.isCurrent(token) && readyId === null) {
      context.update({ packError: failureMessage(error, "英语知识包目录暂时不可用") });
    }
  }
}

export async function installKnowledgePackFromCatalog(context: VocabularyContext): Promise<void> {
  const { catalogPack, packBusy, packStatus } = context.get();
  if (catalogPack === null || packBusy) return;
  const { commands } = context.services;
  context.update({ packBusy: true, packError: "" });
  try {
    // A damaged copy goes first, so the new one is installed over nothing.
    if (packStatus?.state === "broken") await commands.uninstallOfficialKnowledgePack(catalogPack.packId);
    const content = await context.services.downloadKnowledgePackContent(catalogPack);
    await commands.installOfficialKnowledgePack(catalogPack, content);
    const status = await commands.readOfficialKnowledgePackStatus(catalogPack.packId);
    context.update({
      packStatus: status,
      successText: `${catalogPack.displayName}已下载并通过签名校验，可以开始检索。`,
    });
  } catch (error) {
    context.update({ packError: failureMessage(error, "英语知识包安装失败") });
  } finally {
    context.update({ packBusy: false });
  }
}

export async function removeKnowledgePack(context: VocabularyContext): Promise<void> {
  const packId = packIdOf(context);
  if (packId === undefined || context.get().packBusy) return;
  if (!context.confirm("移除知识包不会删除已经加入个人生词本的内容。确定继续吗？")) return;
  const { commands } = context.services;
  context.update({ packBusy: true, packError: "" });
  try {
    await commands.uninstallOfficialKnowledgePack(packId);
    const status = await commands.readOfficialKnowledgePackStatus(packId);
    context.update({
      packStatus: status,
      packResults: [],
      successText: "知识包已移除，个人生词本和复习进度保持不变。",
    });
  } catch (error) {
    context.update({ packError: failureMessage(error, "英语知识包移除失败") });
  } finally {
    context.update({ packBusy: false });
  }
}

export async function searchKnowledgePack(context: VocabularyContext): Promise<void> {
  const packId = packIdOf(context);
  const { packStatus, packQuery, packSearching } = context.get();
  if (packId === undefined || packStatus?.state !== "ready" || packQuery.trim() === "" || packSearching) return;
  context.update({ packSearching: true, packError: "" });
  try {
    const packResults = await context.services.commands.searchOfficialKnowledgePack(packId, packQuery.trim(), 8);
    context.update({ packResults });
  } catch (error) {
    context.update({ packError: failureMessage(error, "英语知识包检索失败") });
  } finally {
    context.update({ packSearching: false });
  }
}

export async function addPackEntryToVocabulary(context: VocabularyContext, hit: KnowledgePackSearchHit): Promise<void> {
  const { entry } = hit;
  const known = deriveVocabulary(context.get().items).activeItems.some(
    (item) => item.normalizedTerm === normalizeTerm(entry.term),
  );
  if (known) {
    context.update({ successText: `“${entry.term}”已经在个人生词本中。` });
    return;
  }
  context.update({ addingPackTerm: entry.term, errorText: "" });
  try {
    const saved = await storeNewWord(context, {
      term: entry.term,
      meaning: entry.meaning,
      phonetic: entry.phonetic ?? undefined,
      partOfSpeech: entry.partOfSpeech ?? undefined,
      sourceSentence: entry.examples[0],
      sourceTitle: hit.sourceTitle,
    });
    context.update((state) => ({
      items: [...state.items, saved],
      successText: `“${entry.term}”已加入个人生词本，今天会进入第一轮记忆。`,
    }));
  } catch (error) {
    context.update({ errorText: failureMessage(error, "加入生词本失败") });
  } finally {
    context.update({ addingPackTerm: "" });
  }
}
