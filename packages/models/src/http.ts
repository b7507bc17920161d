// The HTTP function the adapters send with. The page's own `fetch` fits it,
// and so does the desktop shell's bridge function, which answers only what
// is declared here.

export interface ModelHttpResponse {
  readonly status: number;
  readonly ok: boolean;
  readonly statusText: string;
  readonly headers: { get(name: string): string | null };
  readonly body: ReadableStream<Uint8Array> | null;
  text(): Promise<string>;
  json(): Promise<unknown>;
}

export interface ModelHttpRequestInit {
  method: string;
  headers: Record<string, string>;
  body: string;
  signal: AbortSignal;
}

export type ModelHttpFetch = (url: string, init: ModelHttpRequestInit) => Promise<ModelHttpResponse>;

export const pageFetch: ModelHttpFetch = (url, init) => globalThis.fetch(url, init);

/**
 * The body as text, read up to `limitBytes` and no further: answers of a
 * service are never trusted to be small, and the rest is cancelled.
 */
export async function readTextLimited(response: ModelHttpResponse, limitBytes: number): Promise<string> {
  const body = response.body;
  if (body === null) return "";
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let text = "";
  let received = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      const room = limitBytes - received;
      const piece = value.byteLength > room ? value.subarray(0, room) : value;
      received += piece.byteLength;
      text += decoder.decode(piece, { stream: true });
      if (received >= limitBytes) break;
    }
    return text + decoder.decode();
  } finally {
    reader.cancel().catch(() => undefined);
  }
}

/** True for the failure a fetch or a body read gives when its signal was aborted. */
export function isAbortError(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "AbortError";
}
