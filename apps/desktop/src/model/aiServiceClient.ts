// The one client of the product's AI service for transcription, synthesis,
// images and knowledge packs. Posts carry a bearer credential: the token of
// a model-access grant obtained for the request's run id, used for that one
// request and never kept. Every reply is read with a byte bound counted while
// it streams, whatever its Content-Length says.
import { parseModelAccessGrant } from "@quorvellin/model-access";
import type { ModelHttpResponse } from "@quorvellin/models";
import { pageBackEnd } from "../infrastructure/nativeCommands";
import { shellFetch } from "../infrastructure/shellHttp";
import { applicationVersion, defaultApiBaseUrl, invalidGrant, requestGrant } from "./platform";

export type ServiceFetch = (
  url: string,
  init: { method: string; headers: Record<string, string>; body?: string; signal?: AbortSignal; keepBody?: boolean },
) => Promise<ModelHttpResponse & { keptBody?: string }>;

const pageFetch: ServiceFetch = (url, init) => globalThis.fetch(url, init);

export interface AiService {
  /** https base without a trailing slash. */
  baseUrl: string;
  fetch: ServiceFetch;
  applicationVersion: string;
  now(): Date;
  uuid(): string;
}

export function createAiService(overrides: Partial<AiService> = {}): AiService {
  return {
    baseUrl: defaultApiBaseUrl,
    fetch: pageBackEnd.shell ? shellFetch : pageFetch,
    applicationVersion,
    now: () => new Date(),
    uuid: () => crypto.randomUUID(),
    ...overrides,
  };
}

let pageService: AiService | undefined;

/** The page's client, made on first use. */
export function pageAiService(): AiService {
  pageService ??= createAiService();
  return pageService;
}

export interface ServiceReply {
  status: number;
  ok: boolean;
  /** The body, or null when it was longer than the bound (the transfer was then cancelled). */
  bytes: Uint8Array | null;
  /** With `keepReply` inside the shell: the back end's handle of the body read whole. */
  keptReply?: string;
}

export function declaredLength(response: Pick<ModelHttpResponse, "headers">): number | null {
  const text = response.headers.get("content-length");
  if (text === null || !/^\d+$/.test(text.trim())) return null;
  return Number(text.trim());
}

/** The body up to `limitBytes`; null once it runs past it (the rest is cancelled, not read). */
export async function readBodyBounded(response: ModelHttpResponse, limitBytes: number): Promise<Uint8Array | null> {
  const declared = declaredLength(response);
  if (declared !== null && declared > limitBytes) {
    response.body?.cancel().catch(() => undefined);
    return null;
  }
  const body = response.body;
  if (body === null) return new Uint8Array(0);
  const reader = body.getReader();
  const pieces: Uint8Array[] = [];
  let received = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      received += value.byteLength;
      if (received > limitBytes) return null;
      pieces.push(value);
    }
  } finally {
    reader.cancel().catch(() => undefined);
  }
  const bytes = new Uint8Array(received);
  let offset = 0;
  for (const piece of pieces) {
    bytes.set(piece, offset);
    offset += piece.byteLength;
  }
  return bytes;
}

export function utf8Text(bytes: Uint8Array): string {
  return new TextDecoder().decode(bytes);
}

const quote = 0x22;
const backslash = 0x5c;
// Strings shorter than this are parsed with the rest of the reply.
const longStringBytes = 64 * 1024;

function escapedAt(bytes: Uint8Array, at: number): boolean {
  let count = 0;
  while (at - 1 - count >= 0 && bytes[at - 1 - count] === backslash) count += 1;
  return count % 2 === 1;
}

/** The bytes between the quotes of the first long string without escapes, if any. */
function longPlainString(bytes: Uint8Array): { start: number; end: number } | null {
  let open = bytes.indexOf(quote);
  while (open !== -1) {
    let close = bytes.indexOf(quote, open + 1);
    while (close !== -1 && escapedAt(bytes, close)) close = bytes.indexOf(quote, close + 1);
    if (close === -1) return null;
    if (close - open - 1 >= longStringBytes && bytes.subarray(open + 1, close).indexOf(backslash) === -1) {
      return { start: open + 1, end: close };
    }
    open = bytes.indexOf(quote, close + 1);
  }
  return null;
}

// What a JSON string may not hold unescaped.
// eslint-disable-next-line no-control-regex -- control characters are what is sought
const controlCharacter = /[\u0000-\u001f]/;
// The text in place of the long string while the rest is parsed.
const cutMarker = "\u0000long string\u0000";

/**
 * JSON.parse of the UTF-8 text of `bytes`, to the same value and failures.
 * A reply that carries media holds one string of megabytes: the rest is
 * parsed on its own and the string decoded once from its bytes, instead of
 * decoding the whole text and having the parser copy the string out again.
 */
export function parseJsonBytes(bytes: Uint8Array): unknown {
  const long = longPlainString(bytes);
  if (long !== null) {
    const value = utf8Text(bytes.subarray(long.start, long.end));
    // A control character is the whole parse's failure to report.
    if (!controlCharacter.test(value)) {
      let placed = 0;
      try {
        const rest = `${utf8Text(bytes.subarray(0, long.start - 1))}${JSON.stringify(cutMarker)}${utf8Text(bytes.subarray(long.end + 1))}`;
        const parsed: unknown = JSON.parse(rest, (_key, member: unknown) => {
          if (member !== cutMarker) return member;
          placed += 1;
          return value;
        });
        if (placed === 1) return parsed;
      } catch {
        // Parsed whole below, for the parser's own failure.
      }
    }
  }
  return JSON.parse(utf8Text(bytes)) as unknown;
}

function grantFailureStatus(error: unknown): number | null {
  const code = (error as { code?: unknown } | null)?.code;
  const match = typeof code === "string" ? /^http_(\d+)$/.exec(code) : null;
  return match === null ? null : Number(match[1]);
}

/**
 * POSTs `{version, runId, requestNonce, ...members, applicationVersion, requestedAt}`
 * to base + path. A refused grant counts as the service's failure status.
 */
export async function postToAiService(
  service: AiService,
  path: string,
  runId: string,
  members: Record<string, unknown>,
  options: { signal?: AbortSignal; replyLimitBytes: number; keepReply?: boolean },
): Promise<ServiceReply> {
  const signal = options.signal ?? new AbortController().signal;
  let bearerToken: string;
  try {
    const answer = await requestGrant(service.baseUrl, service, service.fetch, runId, signal);
    const grant = parseModelAccessGrant(answer, service.now());
    if (grant.runId !== runId) throw invalidGrant();
    bearerToken = grant.bearerToken;
  } catch (error) {
    const status = grantFailureStatus(error);
    if (status === null) throw error;
    return { status, ok: false, bytes: null };
  }
  const response = await service.fetch(`${service.baseUrl}${path}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${bearerToken}`, "Content-Type": "application/json" },
    body: JSON.stringify({
      version: "1",
      runId,
      requestNonce: `nonce-${service.uuid()}`,
      ...members,
      applicationVersion: service.applicationVersion,
      requestedAt: service.now().toISOString(),
    }),
    signal,
    ...(options.keepReply === true ? { keepBody: true } : {}),
  });
  if (!response.ok) {
    response.body?.cancel().catch(() => undefined);
    return { status: response.status, ok: false, bytes: null };
  }
  const bytes = await readBodyBounded(response, options.replyLimitBytes);
  const kept = bytes === null ? undefined : response.keptBody;
  return { status: response.status, ok: true, bytes, ...(kept === undefined ? {} : { keptReply: kept }) };
}

export interface TimeLimit {
  signal: AbortSignal;
  timedOut(): boolean;
  /** Clears the timer and stops listening to the caller's signal. */
  clear(): void;
}

/** A cancellation that fires after `ms`, or when the caller's signal does. */
export function timeLimit(
  ms: number,
  timers: Pick<typeof globalThis, "setTimeout" | "clearTimeout">,
  callerSignal?: AbortSignal,
): TimeLimit {
  const controller = new AbortController();
  let timedOut = false;
  const passOn = () => controller.abort();
  if (callerSignal?.aborted) controller.abort();
  callerSignal?.addEventListener("abort", passOn);
  const timer = timers.setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, ms);
  return {
    signal: controller.signal,
    timedOut: () => timedOut,
    clear() {
      timers.clearTimeout(timer);
      callerSignal?.removeEventListener("abort", passOn);
    },
  };
}

/** A GET without credential (knowledge packs). */
export function getFromAiService(service: AiService, path: string, signal?: AbortSignal): Promise<ModelHttpResponse> {
  return service.fetch(`${service.baseUrl}${path}`, {
    method: "GET",
    headers: { Accept: "application/json" },
    ...(signal === undefined ? {} : { signal }),
  });
}

