// The shell's HTTP function: a fetch performed natively by the host's HTTP
// bridge (host.http.*), so the bridge's allow-list and TLS checks apply to
// every remote request of the page. Answers carry a byte-stream body read
// chunk by chunk, as raw bytes where the host serves them so (the headless
// host: the whole rest of the body as one streamed answer), else as base64;
// an aborted signal cancels the native transfer at once.
// The back end can keep a body while the page reads it, so that a command
// takes those bytes by handle rather than the page sending them back.
import { base64OfBytes, bytesOfBase64 } from "./base64Bytes";
import { invoke as pageInvoke, readHttpBody as pageReadHttpBody, streamHttpBody as pageStreamHttpBody } from "./bridge";
import type { JsonObject } from "./bridge";

export type HostInvoke = (name: string, args?: JsonObject) => Promise<unknown>;
/** `host.http.read` as bytes, null at the end (where the host serves the body raw). */
export type HostBodyRead = (id: number) => Promise<Uint8Array | null>;
/** The rest of the body as one stream (where the host serves it so); `HostBodyRead` then answers a failure that broke it off. */
export type HostBodyStream = (id: number) => Promise<ReadableStream<Uint8Array>>;

export interface ShellRequestInit {
  method?: string;
  headers?: Record<string, string> | Array<[string, string]>;
  body?: string;
  signal?: AbortSignal;
  /** Have the back end keep the body as the page reads it (see `keptBody`). */
  keepBody?: boolean;
}

export interface ShellResponse {
  readonly status: number;
  readonly ok: boolean;
  readonly statusText: string;
  readonly url: string;
  readonly headers: ShellHeaders;
  readonly body: ReadableStream<Uint8Array> | null;
  /** With `keepBody`: the handle under which the back end holds the body once it has been read to its end. */
  readonly keptBody?: string;
  text(): Promise<string>;
  json(): Promise<unknown>;
}

export type ShellFetch = (url: string, init?: ShellRequestInit) => Promise<ShellResponse>;

const cancelledText = "Request cancelled";
// Bounds of one read of a streamed body.
const minStreamedRead = 64 * 1024;
const maxStreamedRead = 8 * 1024 * 1024;
// The statuses that never carry a body.
const bodilessStatuses = new Set([204, 205, 304]);

function cancelled(): DOMException {
  return new DOMException(cancelledText, "AbortError");
}

function failure(reason: unknown): Error {
  return new TypeError(typeof reason === "string" ? reason : reason instanceof Error ? reason.message : String(reason));
}

/** Header lookup over the pairs the bridge answers (names in lower case). */
export class ShellHeaders {
  constructor(private readonly pairs: ReadonlyArray<readonly [string, string]>) {}

  get(name: string): string | null {
    const wanted = name.toLowerCase();
    const values = this.pairs.filter(([key]) => key === wanted).map(([, value]) => value);
    return values.length === 0 ? null : values.join(", ");
  }

  has(name: string): boolean {
    return this.get(name) !== null;
  }

  entries(): Array<[string, string]> {
    return this.pairs.map(([key, value]) => [key, value]);
  }
}

function base64OfText(text: string): string {
  return base64OfBytes(new TextEncoder().encode(text));
}

function headerPairs(headers: ShellRequestInit["headers"]): Array<[string, string]> {
  if (headers === undefined) return [];
  return Array.isArray(headers) ? headers.map(([name, value]) => [name, value]) : Object.entries(headers);
}

interface ResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: Array<[string, string]>;
}

interface ReadAnswer {
  chunk: string;
  done: boolean;
}

export function createShellFetch(invoke: HostInvoke, readBody?: HostBodyRead, streamBody?: HostBodyStream): ShellFetch {
  return async (url, init = {}) => {
    const signal = init.signal;
    if (signal?.aborted) throw cancelled();
    let id: number;
    let kept: string | undefined;
    try {
      ({ id, kept } = (await invoke("host.http.fetch", {
        url,
        method: init.method ?? "GET",
        headers: headerPairs(init.headers),
        ...(init.body === undefined ? {} : { body: base64OfText(init.body) }),
        ...(init.keepBody === true ? { keep: true } : {}),
      })) as { id: number; kept?: string });
    } catch (reason) {
      throw signal?.aborted ? cancelled() : failure(reason);
    }

    let open = true;
    let streamed: ReadableStreamBYOBReader | undefined;
    let streamEnded = false;
    // Each streamed read takes what has arrived, up to twice the last piece:
    // megabytes of media in a few reads, a delta of a model's answer alone.
    let room = minStreamedRead;
    const cancel = () => {
      if (!open) return;
      open = false;
      signal?.removeEventListener("abort", cancel);
      streamed?.cancel().catch(() => undefined);
      invoke("host.http.cancel", { id }).catch(() => undefined);
    };
    const finished = () => {
      open = false;
      signal?.removeEventListener("abort", cancel);
    };
    signal?.addEventListener("abort", cancel);
    if (signal?.aborted) cancel();
    // Whatever the bridge answers once the signal has fired is the cancellation:
    // a failure, and just as well an end or a piece (a cancelled stream's
    // pending read answers its end, which is no end of the body).
    const settle = async <T>(call: () => Promise<unknown>): Promise<T> => {
      if (signal?.aborted) throw cancelled();
      let answer: unknown;
      try {
        answer = await call();
      } catch (reason) {
        finished();
        throw signal?.aborted ? cancelled() : failure(reason);
      }
      if (signal?.aborted) throw cancelled();
      return answer as T;
    };

    const head = await settle<ResponseHead>(() => invoke("host.http.response", { id }));
    let body: ReadableStream<Uint8Array> | null = null;
    if (bodilessStatuses.has(head.status)) {
      cancel();
    } else {
      body = new ReadableStream<Uint8Array>(
        {
          async pull(controller) {
            if (streamBody !== undefined && readBody !== undefined && !streamEnded) {
              if (streamed === undefined) {
                const stream = await settle<ReadableStream<Uint8Array>>(() => streamBody(id));
                // Cancelled while the stream was asked for: nobody reads it.
                if (!open) {
                  stream.cancel().catch(() => undefined);
                  return;
                }
                streamed = stream.getReader({ mode: "byob" });
              }
              const reader = streamed;
              const piece = await settle<ReadableStreamReadResult<Uint8Array>>(() =>
                reader.read(new Uint8Array(room)).catch(async (reason: unknown) => {
                  // Broken off: the transfer's own failure, where the host has one.
                  await readBody(id);
                  throw reason;
                }),
              );
              if (!piece.done) {
                room = Math.min(maxStreamedRead, Math.max(minStreamedRead, 2 * piece.value.byteLength));
                controller.enqueue(piece.value.byteLength * 2 < piece.value.buffer.byteLength ? piece.value.slice() : piece.value);
                return;
              }
              // The streamed answer ends whole when the body ends and when it
              // fails alike: the next read tells which (the end, or the failure).
              streamEnded = true;
            }
            if (readBody !== undefined) {
              const bytes = await settle<Uint8Array | null>(() => readBody(id));
              if (bytes === null) {
                finished();
                controller.close();
              } else {
                controller.enqueue(bytes);
              }
              return;
            }
            for (;;) {
              const answer = await settle<ReadAnswer>(() => invoke("host.http.read", { id }));
              if (answer.done) {
                finished();
                controller.close();
                return;
              }
              if (answer.chunk !== "") {
                controller.enqueue(bytesOfBase64(answer.chunk));
                return;
              }
            }
          },
          cancel,
        },
        // One chunk is fetched ahead, so the next read travels while the reader works.
        { highWaterMark: 1 },
      );
    }

    const readAll = async (): Promise<string> => {
      if (body === null) return "";
      const reader = body.getReader();
      const decoder = new TextDecoder();
      let text = "";
      for (;;) {
        const { done, value } = await reader.read();
        if (done) return text + decoder.decode();
        text += decoder.decode(value, { stream: true });
      }
    };

    return {
      status: head.status,
      ok: head.status >= 200 && head.status <= 299,
      statusText: head.statusText,
      url: head.url,
      headers: new ShellHeaders(head.headers),
      body,
      ...(kept === undefined || body === null ? {} : { keptBody: kept }),
      text: readAll,
      json: async () => JSON.parse(await readAll()) as unknown,
    };
  };
}

/** The page's shell fetch; usable only inside the desktop shell. */
export const shellFetch: ShellFetch = createShellFetch(pageInvoke, pageReadHttpBody, pageStreamHttpBody);
