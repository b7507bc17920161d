// The download of an outside skill document from GitHub: the address check
// and rewrite, one bounded GET that follows no redirect, and strict UTF-8.
// The document is only ever text handed to the manifest reader and the risk
// scan; it is never run nor written to a file.
import { scanSkillManifest } from "./capabilityAudit";
import type { SkillInstallDecision } from "./capabilityAudit";
import type { InstalledSkillRecord } from "@quorvellin/contracts";
import { installedSkillFromDecision, parseSkillDocument } from "./lifecycle";
import type { SkillCommandChannel } from "./lifecycle";

export interface SkillDocument {
  sourceUrl: string;
  content: string;
}

/** What a skill download reads of an answer. */
export interface SkillFetchResponse {
  status: number;
  headers: { get(name: string): string | null };
  body: ReadableStream<Uint8Array> | null;
}

/**
 * The GET a skill download makes, following no redirect: the shell's HTTP
 * function in the desktop program (the page's policy lets the page itself
 * reach no outside host), the page's own fetch elsewhere.
 */
export type SkillFetch = (url: string, init: { method: "GET"; headers: Record<string, string> }) => Promise<SkillFetchResponse>;

// Looked up on each call, so that tests may put their fake in its place.
const pageFetch: SkillFetch = (url, init) => globalThis.fetch(url, { ...init, credentials: "omit", redirect: "manual" });

const webHost = "github.com";
const rawHost = "raw.githubusercontent.com";

/** The largest skill document a download accepts, in bytes. */
export const skillDownloadLimit = 262144;

export const skillHostMessage = "Beta 仅允许从 GitHub 的 HTTPS 地址安装外部 Skill";
export const skillFilePageMessage = `请提供 GitHub 文件页（含 /blob/）或 ${rawHost} 原始文件地址`;
export const skillDeclaredTooLargeMessage = "Skill 文档超过 256 KiB，已拒绝下载";
export const skillBodySizeMessage = "Skill 文档为空或超过 256 KiB";
export const skillContentTypeMessage = "Skill 地址返回的不是 JSON、Markdown 或纯文本";

export function skillHttpFailureMessage(status: number): string {
  return `Skill 下载失败（HTTP ${status}）`;
}

/** The raw-file address to download; a GitHub file page becomes its raw file. */
export function skillDownloadUrl(text: string): string {
  const url = new URL(text.trim());
  // `host` carries an explicit port, so only the two plain hosts pass.
  if (url.protocol !== "https:" || (url.host !== webHost && url.host !== rawHost)) {
    throw new Error(skillHostMessage);
  }
  url.username = "";
  url.password = "";
  url.hash = "";
  if (url.host === rawHost) return url.toString();
  const segments = url.pathname.split("/").filter((segment) => segment.length > 0);
  if (segments.length < 5 || segments[2] !== "blob") throw new Error(skillFilePageMessage);
  const [owner, repository, , revision, ...file] = segments;
  return `https://${rawHost}/${owner}/${repository}/${revision}/${file.join("/")}`;
}

function declaredLength(response: SkillFetchResponse): number | null {
  const header = response.headers.get("content-length");
  if (header === null || header.trim() === "") return null;
  const length = Number(header);
  return Number.isFinite(length) ? length : null;
}

/**
 * Reads a body stream whole unless it passes `limit` bytes; past it the
 * transfer is cancelled and null is answered. No body reads as empty.
 */
export async function readBoundedBody(
  stream: ReadableStream<Uint8Array> | null,
  limit: number,
): Promise<Uint8Array | null> {
  if (stream === null) return new Uint8Array(0);
  const reader = stream.getReader();
  const chunks: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > limit) {
      await reader.cancel().catch(() => undefined);
      return null;
    }
    chunks.push(value);
  }
  const body = new Uint8Array(total);
  let offset = 0;
  for (const chunk of chunks) {
    body.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return body;
}

async function refuse(response: SkillFetchResponse, message: string): Promise<never> {
  await response.body?.cancel().catch(() => undefined);
  throw new Error(message);
}

/** The skill document at a GitHub address, read through one bounded request. */
export async function fetchSkillDocument(text: string, fetch: SkillFetch = pageFetch): Promise<SkillDocument> {
  const sourceUrl = skillDownloadUrl(text);
  const response = await fetch(sourceUrl, {
    method: "GET",
    headers: { Accept: "application/json, text/markdown, text/plain;q=0.9" },
  });
  if (response.status < 200 || response.status > 299) {
    return refuse(response, skillHttpFailureMessage(response.status));
  }
  const length = declaredLength(response);
  if (length !== null && length > skillDownloadLimit) return refuse(response, skillDeclaredTooLargeMessage);
  const body = await readBoundedBody(response.body, skillDownloadLimit);
  if (body === null || body.byteLength === 0) throw new Error(skillBodySizeMessage);
  const contentType = response.headers.get("content-type");
  if (contentType !== null && !/json|text|markdown/u.test(contentType.toLowerCase())) {
    throw new Error(skillContentTypeMessage);
  }
  // A leading byte-order mark is dropped by the decoder itself.
  const content = new TextDecoder("utf-8", { fatal: true }).decode(body);
  return { sourceUrl, content };
}

/** A downloaded document read as a manifest and scanned: the install decision. */
export function scanSkillDocument(sourceUrl: string, text: string): SkillInstallDecision {
  return scanSkillManifest(parseSkillDocument(sourceUrl, text));
}

export interface SkillScanRecordRequest {
  decision: SkillInstallDecision;
  sourceUrl: string;
  workspaceId: string;
  studentId?: string;
  now: string;
  channel?: SkillCommandChannel;
}

/** The installed-skill record of a scanned document; a phone-sent installation stays quarantined. */
export function installedSkillFromScan(request: SkillScanRecordRequest): InstalledSkillRecord {
  return installedSkillFromDecision(
    request.decision,
    request.sourceUrl,
    request.workspaceId,
    request.studentId,
    request.now,
    request.channel,
  );
}
