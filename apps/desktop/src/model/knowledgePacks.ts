// The official English packs offered by the product's service: the catalogue
// checked entry by entry before it is trusted, and a pack's content read with
// an exact length. Nothing is installed here; the back end verifies the
// signature and checksum when it installs.
import { declaredLength, getFromAiService, pageAiService, readBodyBounded, utf8Text } from "./aiServiceClient";
import type { AiService } from "./aiServiceClient";

export interface KnowledgePackManifest {
  schemaVersion: 1;
  packId: string;
  displayName: string;
  description: string;
  version: string;
  kind: "knowledge_pack";
  fileName: string;
  sha256: string;
  contentBytes: number;
  entryCount: number;
  language: "en";
  license: string;
  permissions: "none";
  reviewStatus: "internal_validation";
  signatureBase64url: string;
}

export const preferredPackIds = ["english-core-v1", "english-foundations-starter"] as const;

const catalogueLimitBytes = 65_536;
const maxContentBytes = 5_242_880;
const invalidCatalogue = "英语知识包目录格式无效";

const textLimits = {
  packId: 120,
  displayName: 80,
  description: 240,
  version: 40,
  fileName: 160,
  license: 120,
  signatureBase64url: 120,
} as const;

function fail(text: string): never {
  throw new Error(text);
}

function passesTextRule(value: unknown, limit: number): value is string {
  return typeof value === "string" && value.trim() !== "" && value.length <= limit;
}

const integerWithin = (value: unknown, low: number, high: number): value is number =>
  Number.isSafeInteger(value) && (value as number) >= low && (value as number) <= high;

export function parseKnowledgePackManifest(value: unknown): KnowledgePackManifest {
  if (typeof value !== "object" || value === null || Array.isArray(value)) fail(invalidCatalogue);
  const entry = value as Record<string, unknown>;
  if (
    entry.schemaVersion !== 1 ||
    entry.kind !== "knowledge_pack" ||
    entry.language !== "en" ||
    entry.permissions !== "none" ||
    entry.reviewStatus !== "internal_validation" ||
    !integerWithin(entry.contentBytes, 100, maxContentBytes) ||
    !integerWithin(entry.entryCount, 1, 5_000)
  ) {
    fail(invalidCatalogue);
  }
  if (!passesTextRule(entry.sha256, 64)) fail(invalidCatalogue);
  if (!/^[0-9a-f]{64}$/.test(entry.sha256)) fail("英语知识包校验值无效");
  for (const [field, limit] of Object.entries(textLimits)) {
    if (!passesTextRule(entry[field], limit)) fail(invalidCatalogue);
  }
  const textOf = (field: keyof typeof textLimits) => entry[field] as string;
  return {
    schemaVersion: 1,
    packId: textOf("packId"),
    displayName: textOf("displayName"),
    description: textOf("description"),
    version: textOf("version"),
    kind: "knowledge_pack",
    fileName: textOf("fileName"),
    sha256: entry.sha256,
    contentBytes: entry.contentBytes as number,
    entryCount: entry.entryCount as number,
    language: "en",
    license: textOf("license"),
    permissions: "none",
    reviewStatus: "internal_validation",
    signatureBase64url: textOf("signatureBase64url"),
  };
}

export async function fetchKnowledgePackCatalog(service: AiService = pageAiService()): Promise<KnowledgePackManifest[]> {
  const response = await getFromAiService(service, "/v1/knowledge-packs/catalog");
  if (!response.ok) {
    response.body?.cancel().catch(() => undefined);
    fail("英语知识包目录暂时不可用，请稍后重试");
  }
  const bytes = await readBodyBounded(response, catalogueLimitBytes);
  if (bytes === null) fail("英语知识包目录响应过大");
  const catalogue = JSON.parse(utf8Text(bytes)) as unknown;
  if (typeof catalogue !== "object" || catalogue === null || Array.isArray(catalogue)) fail(invalidCatalogue);
  const { version, packs } = catalogue as Record<string, unknown>;
  if (version !== "1" || !Array.isArray(packs) || packs.length > 20) fail(invalidCatalogue);
  return packs.map(parseKnowledgePackManifest);
}

export async function downloadKnowledgePackContent(
  manifest: KnowledgePackManifest,
  service: AiService = pageAiService(),
): Promise<string> {
  const path = `/v1/knowledge-packs/${encodeURIComponent(manifest.packId)}/${encodeURIComponent(manifest.version)}/content`;
  const response = await getFromAiService(service, path);
  if (!response.ok) {
    response.body?.cancel().catch(() => undefined);
    fail("英语知识包下载失败，请检查网络后重试");
  }
  const declared = declaredLength(response);
  if (declared !== null && declared > maxContentBytes) {
    response.body?.cancel().catch(() => undefined);
    fail("英语知识包下载内容过大");
  }
  // One byte past the promised length is enough to know the content is wrong.
  const bytes = await readBodyBounded(response, manifest.contentBytes + 1);
  if (bytes === null || bytes.byteLength !== manifest.contentBytes) fail("英语知识包下载不完整");
  return utf8Text(bytes);
}

export function choosePreferredPack(
  manifests: readonly KnowledgePackManifest[],
  packId?: string | null,
): KnowledgePackManifest | undefined {
  const byId = (id: string) => manifests.find((manifest) => manifest.packId === id);
  if (packId) {
    const asked = byId(packId);
    if (asked !== undefined) return asked;
  }
  for (const id of preferredPackIds) {
    const preferred = byId(id);
    if (preferred !== undefined) return preferred;
  }
  return manifests[0];
}
