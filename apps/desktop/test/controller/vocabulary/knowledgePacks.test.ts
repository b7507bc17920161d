import { describe, expect, it, vi } from "vitest";
import { packFixture } from "../../../../../tools/fakes/aiService";
import { installKnowledgePack, offerKnowledgePack } from "../../../src/controller/vocabulary/knowledgePacks";
import type { KnowledgePackStatus } from "../../../src/infrastructure/nativeCommandTypes";
import type { KnowledgePackManifest } from "../../../src/model/knowledgePacks";
import { fakeContext } from "../fakeContext";

const manifest = (packId: string) => packFixture(packId, "x".repeat(100)).manifest as unknown as KnowledgePackManifest;
const status = (packId: string, state: KnowledgePackStatus["state"]): KnowledgePackStatus => ({
  packId,
  displayName: packId,
  state,
  installedBytes: 0,
  entryCount: 0,
});

describe("offering a knowledge pack", () => {
  it("offers the installed ready pack over the first preferred one, after the back end verified it", async () => {
    const calls: string[] = [];
    const states: Record<string, KnowledgePackStatus["state"]> = { "english-core-v1": "missing", "english-foundations-starter": "ready" };
    const context = fakeContext({
      readOfficialKnowledgePackStatus: async (packId: string) => {
        calls.push(`status ${packId}`);
        return status(packId, states[packId]!);
      },
      verifyOfficialKnowledgePackManifest: async (m: unknown) => {
        calls.push(`verify ${(m as KnowledgePackManifest).packId}`);
        return null;
      },
    });
    const catalogue = [manifest("english-core-v1"), manifest("english-foundations-starter")];
    const offer = await offerKnowledgePack(context, { fetchCatalog: async () => catalogue, download: vi.fn() });
    expect(offer.offered?.packId).toBe("english-foundations-starter");
    expect(offer.installed?.state).toBe("ready");
    expect(calls).toEqual([
      "status english-core-v1",
      "status english-foundations-starter",
      "verify english-foundations-starter",
      "status english-foundations-starter",
    ]);
  });

  it("offers english-core-v1 when nothing is installed, and shows a catalogue failure only then", async () => {
    const context = fakeContext({
      readOfficialKnowledgePackStatus: async (packId: string) => status(packId, "missing"),
      verifyOfficialKnowledgePackManifest: async () => null,
    });
    const catalogue = [manifest("english-foundations-starter"), manifest("english-core-v1")];
    expect((await offerKnowledgePack(context, { fetchCatalog: async () => catalogue, download: vi.fn() })).offered?.packId).toBe("english-core-v1");
    const failed = await offerKnowledgePack(context, { fetchCatalog: () => Promise.reject(new Error("英语知识包目录响应过大")), download: vi.fn() });
    expect(failed.error).toBe("英语知识包目录响应过大");

    const ready = fakeContext({ readOfficialKnowledgePackStatus: async (packId: string) => status(packId, "ready") });
    const quiet = await offerKnowledgePack(ready, { fetchCatalog: () => Promise.reject(new Error("网络错误")), download: vi.fn() });
    expect(quiet.error).toBe("");
  });
});

describe("installing a knowledge pack", () => {
  it("removes a broken pack first, then downloads, installs and reads the status again", async () => {
    const calls: string[] = [];
    const context = fakeContext({
      uninstallOfficialKnowledgePack: async () => void calls.push("uninstall") as never,
      installOfficialKnowledgePack: async (_m: unknown, payload: string) => void calls.push(`install ${payload.length}`) as never,
      readOfficialKnowledgePackStatus: async (packId: string) => {
        calls.push("status");
        return status(packId, "ready");
      },
    });
    const pack = manifest("english-core-v1");
    const download = vi.fn(async () => {
      calls.push("download");
      return "x".repeat(100);
    });
    const done = await installKnowledgePack(context, pack, status(pack.packId, "broken"), { fetchCatalog: vi.fn(), download });
    expect(calls).toEqual(["uninstall", "download", "install 100", "status"]);
    expect(done.message).toBe("english-core-v1 词表已下载并通过签名校验，可以开始检索。");
  });
});
