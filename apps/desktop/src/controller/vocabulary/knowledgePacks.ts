// The order in which the vocabulary view finds, offers and installs an
// official English pack: installed state first, then the catalogue, the back
// end's verdict on the chosen manifest, and only then a download.
import { failureTextOr } from "../../infrastructure/failureText";
import type { KnowledgePackStatus } from "../../infrastructure/nativeCommandTypes";
import { choosePreferredPack, downloadKnowledgePackContent, fetchKnowledgePackCatalog, preferredPackIds } from "../../model/knowledgePacks";
import type { KnowledgePackManifest } from "../../model/knowledgePacks";
import type { ControllerContext } from "../context";

export interface KnowledgePackSources {
  fetchCatalog(): Promise<KnowledgePackManifest[]>;
  download(manifest: KnowledgePackManifest): Promise<string>;
}

const pageSources: KnowledgePackSources = {
  fetchCatalog: () => fetchKnowledgePackCatalog(),
  download: (manifest) => downloadKnowledgePackContent(manifest),
};

export interface KnowledgePackOffer {
  installed: KnowledgePackStatus | null;
  offered: KnowledgePackManifest | null;
  offeredStatus: KnowledgePackStatus | null;
  /** Shown only when no pack is installed and ready. */
  error: string;
}

/** The first answer among the preferred packs, replaced by a later ready or broken one; the first ready one ends the search. */
export async function findInstalledPack(context: ControllerContext): Promise<KnowledgePackStatus | null> {
  let found: KnowledgePackStatus | null = null;
  for (const packId of preferredPackIds) {
    let status: KnowledgePackStatus;
    try {
      status = await context.backEnd.commands.readOfficialKnowledgePackStatus(packId);
    } catch {
      continue;
    }
    if (found === null || status.state === "ready" || status.state === "broken") found = status;
    if (status.state === "ready") break;
  }
  return found;
}

export async function offerKnowledgePack(
  context: ControllerContext,
  sources: KnowledgePackSources = pageSources,
): Promise<KnowledgePackOffer> {
  const installed = await findInstalledPack(context);
  try {
    const catalogue = await sources.fetchCatalog();
    const offered = choosePreferredPack(catalogue, installed?.state === "ready" ? installed.packId : null) ?? null;
    if (offered === null) return { installed, offered, offeredStatus: null, error: "" };
    await context.backEnd.commands.verifyOfficialKnowledgePackManifest(offered);
    const offeredStatus = await context.backEnd.commands.readOfficialKnowledgePackStatus(offered.packId);
    return { installed, offered, offeredStatus, error: "" };
  } catch (reason) {
    const error = installed?.state === "ready" ? "" : failureTextOr(reason, "英语知识包目录暂时不可用，请稍后重试");
    return { installed, offered: null, offeredStatus: null, error };
  }
}

/** Installs the offered pack; answers its new status and the success line. */
export async function installKnowledgePack(
  context: ControllerContext,
  manifest: KnowledgePackManifest,
  offeredStatus: KnowledgePackStatus | null,
  sources: KnowledgePackSources = pageSources,
): Promise<{ status: KnowledgePackStatus; message: string }> {
  const commands = context.backEnd.commands;
  if (offeredStatus?.state === "broken") await commands.uninstallOfficialKnowledgePack(manifest.packId);
  const payloadText = await sources.download(manifest);
  await commands.installOfficialKnowledgePack(manifest, payloadText);
  const status = await commands.readOfficialKnowledgePackStatus(manifest.packId);
  return { status, message: `${manifest.displayName}已下载并通过签名校验，可以开始检索。` };
}
