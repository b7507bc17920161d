// The one way the page reaches the native back end. Inside the desktop
// window the bridge is the window's script message handler; a page opened by
// the headless host carries the host's token in its URL fragment and talks
// to the same dispatcher over HTTP. Failures always arrive as plain text;
// the transport's own failures arrive as the page's Chinese texts, with the
// detail only in the console.
import { failureText } from "./failureText";

export type JsonObject = Record<string, unknown>;
export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

export interface Bridge {
  invoke(name: string, args?: JsonObject): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
  /** Calls `handler` whenever the back end refuses the page's token or cannot be reached. */
  onConnectionLost(handler: () => void): Unlisten;
  /**
   * `host.http.read` with the piece of the body as bytes (null at the end),
   * where the host serves them without base64 and JSON (the headless host).
   */
  readHttpBody?(id: number): Promise<Uint8Array | null>;
  /**
   * The rest of the body in one streamed answer, where the host serves it so;
   * a failure that breaks the stream off is answered by the next `readHttpBody`.
   */
  streamHttpBody?(id: number): Promise<ReadableStream<Uint8Array>>;
}

/** A call the back end refused for its token, or that never reached it. */
export const connectionLostText = "无法连接澄栎本机服务";
/** Any other answer of the transport the page cannot read. */
export const unreadableAnswerText = "澄栎本机服务的回答无法读取";

/** The script message handler the desktop window installs. */
export interface WindowMessageHandler {
  postMessage(message: { cmd: string; args: JsonObject }): Promise<unknown>;
}

export const nativeEventName = "quorvellin:event";

interface NativeEventDetail {
  event: string;
  payload: unknown;
}

export function createWindowBridge(handler: WindowMessageHandler, target: EventTarget): Bridge {
  return {
    async invoke(name, args = {}) {
      try {
        return await handler.postMessage({ cmd: name, args });
      } catch (reason) {
        throw failureText(reason);
      }
    },
    async listen(event, handler) {
      const listener = (raw: Event) => {
        const detail = (raw as CustomEvent<NativeEventDetail>).detail;
        if (detail?.event === event) handler(detail.payload);
      };
      target.addEventListener(nativeEventName, listener);
      return () => target.removeEventListener(nativeEventName, listener);
    },
    // The window's handler lives in the same process as the back end.
    onConnectionLost: () => () => undefined,
  };
}

export interface HeadlessHost {
  /** The host's origin, such as http://127.0.0.1:43117. */
  origin: string;
  token: string;
  fetch?: typeof globalThis.fetch;
  EventSource?: typeof globalThis.EventSource;
}

// Above this, arguments travel as a Blob: Chromium hands a Blob body to its
// network process several times faster than a string of tens of megabytes
// (a picture or a recording to save carries its content).
const blobBodyThreshold = 1 << 20;

function requestBody(args: JsonObject): string | Blob {
  const text = JSON.stringify(args);
  return text.length > blobBodyThreshold ? new Blob([text], { type: "application/json" }) : text;
}

// Chromium decodes a buffer of a megabyte or more several times slower than the
// same bytes in pieces of 64 KiB: an answer such as a word list of thousands
// of items runs to megabytes. A streaming decoder keeps a character split
// between two pieces whole, so the text is the same as one decode.
const decodePiece = 1 << 16;

function decodeUtf8(bytes: Uint8Array): string {
  const decoder = new TextDecoder();
  if (bytes.length <= decodePiece) return decoder.decode(bytes);
  const pieces: string[] = [];
  for (let start = 0; start < bytes.length; start += decodePiece) {
    pieces.push(decoder.decode(bytes.subarray(start, start + decodePiece), { stream: true }));
  }
  pieces.push(decoder.decode());
  return pieces.join("");
}

// Chromium hands a large body to the page much sooner as a Blob read back
// whole than through Response.arrayBuffer() (a word list of 2 MB arrived some
// 50 ms sooner); small answers keep the direct read.
const blobAnswerThreshold = 1 << 18;

async function answerBytes(response: Response): Promise<Uint8Array> {
  const length = Number(response.headers.get("Content-Length") ?? "");
  const buffer = length > blobAnswerThreshold ? await (await response.blob()).arrayBuffer() : await response.arrayBuffer();
  return new Uint8Array(buffer);
}

/** The headless host's raw form of `host.http.read`. */
const httpReadRoute = "/__http/read";
/** The headless host's streamed form of the rest of a body. */
const httpBodyRoute = "/__http/body";

/** Commands go to /__command/NAME; host facilities ("host.NAME") to /__host/NAME. */
function routeOf(name: string): string {
  return name.startsWith("host.")
    ? `/__host/${encodeURIComponent(name.slice("host.".length))}`
    : `/__command/${encodeURIComponent(name)}`;
}

export function createHeadlessBridge(host: HeadlessHost): Bridge {
  const fetchHost = host.fetch ?? globalThis.fetch.bind(globalThis);
  let source: EventSource | undefined;
  let listeners = 0;
  const lostHandlers = new Set<() => void>();
  const unreadable = (name: string, detail: string) => {
    console.warn(`${name}: ${detail}`);
    return unreadableAnswerText;
  };
  const lost = (name: string, detail: string) => {
    console.warn(`${name}: ${detail}`);
    for (const handler of [...lostHandlers]) handler();
    return connectionLostText;
  };

  const post = async (name: string, route: string, args: JsonObject): Promise<Response> => {
    let response: Response;
    try {
      response = await fetchHost(`${host.origin}${route}`, {
        method: "POST",
        headers: { Authorization: `Bearer ${host.token}`, "Content-Type": "application/json" },
        body: requestBody(args),
      });
    } catch (reason) {
      throw lost(name, `headless host unreachable: ${failureText(reason)}`);
    }
    if (response.status === 401) {
      await response.body?.cancel().catch(() => undefined);
      throw lost(name, "headless host refused the token (HTTP 401)");
    }
    return response;
  };
  // A body cut off on the way is a lost host, reported in the page's words.
  const bodyBytes = async (name: string, response: Response): Promise<Uint8Array> => {
    try {
      return await answerBytes(response);
    } catch (reason) {
      throw lost(name, `headless host answer cut off: ${failureText(reason)}`);
    }
  };
  // The {ok} or {error} of a route's JSON answer.
  const answerOf = async (name: string, response: Response): Promise<unknown> => {
    // The same UTF-8 decoding as Response.text(), which Chromium does several
    // times slower.
    const body = decodeUtf8(await bodyBytes(name, response));
    // A refusal with a text is the dispatcher's own failure, as in the window.
    if (!response.ok) throw body.trim() || unreadable(name, `headless host answered HTTP ${response.status}`);
    let answer: { ok?: unknown; error?: unknown };
    try {
      answer = JSON.parse(body) as { ok?: unknown; error?: unknown };
    } catch {
      throw unreadable(name, "headless host answered something other than JSON");
    }
    if (typeof answer.error === "string") throw answer.error;
    return answer.ok ?? null;
  };

  // A body route's bytes; failures answer in JSON, as on every route.
  const rawBody = async (route: string, id: number): Promise<Response> => {
    const name = "host.http.read";
    const response = await post(name, route, { id });
    if (!response.ok || response.headers.get("Content-Type") !== "application/octet-stream") {
      await answerOf(name, response);
      throw unreadable(name, "headless host answered no piece of the body");
    }
    return response;
  };

  return {
    async invoke(name, args = {}) {
      return answerOf(name, await post(name, routeOf(name), args));
    },
    async readHttpBody(id) {
      const bytes = await bodyBytes("host.http.read", await rawBody(httpReadRoute, id));
      return bytes.length === 0 ? null : bytes;
    },
    async streamHttpBody(id) {
      const response = await rawBody(httpBodyRoute, id);
      return response.body ?? new ReadableStream<Uint8Array>({ start: (controller) => controller.close() });
    },
    async listen(event, handler) {
      const EventSourceClass = host.EventSource ?? globalThis.EventSource;
      source ??= new EventSourceClass(`${host.origin}/__events?token=${encodeURIComponent(host.token)}`);
      const open = source;
      const listener = (message: MessageEvent<string>) => handler(JSON.parse(message.data) as unknown);
      open.addEventListener(event, listener as EventListener);
      listeners += 1;
      let active = true;
      return () => {
        if (!active) return;
        active = false;
        open.removeEventListener(event, listener as EventListener);
        listeners -= 1;
        if (listeners === 0 && source === open) {
          open.close();
          source = undefined;
        }
      };
    },
    onConnectionLost(handler) {
      lostHandlers.add(handler);
      return () => {
        lostHandlers.delete(handler);
      };
    },
  };
}

/** The headless host's token from a URL fragment such as "#token=…". */
export function tokenFromFragment(hash: string): string | undefined {
  const token = new URLSearchParams(hash.replace(/^#/, "")).get("token");
  return token === null || token === "" ? undefined : token;
}

interface PageGlobals {
  webkit?: { messageHandlers?: { quorvellin?: WindowMessageHandler } };
  location?: Location;
}

/** The bridge of this page, or none when the page runs outside the desktop shell. */
export function detectBridge(page: PageGlobals & EventTarget = globalThis as PageGlobals & EventTarget): Bridge | undefined {
  const handler = page.webkit?.messageHandlers?.quorvellin;
  if (handler !== undefined) return createWindowBridge(handler, page);
  const token = page.location === undefined ? undefined : tokenFromFragment(page.location.hash);
  if (token !== undefined && page.location !== undefined) {
    return createHeadlessBridge({ origin: page.location.origin, token });
  }
  return undefined;
}

export interface EarlyCalls {
  /** Issues each argument-less call now, unless one is already waiting to be taken. */
  issue(names: readonly string[]): void;
  invoke(name: string, args: JsonObject): Promise<unknown>;
}

/**
 * Calls issued before the code that needs them has loaded. The first later
 * call of the same name without arguments takes the early answer when it
 * succeeded, and calls again when it failed, so that a failure (a lost
 * connection among them) is that caller's own.
 */
export function createEarlyCalls(invoke: (name: string, args: JsonObject) => Promise<unknown>): EarlyCalls {
  const waiting = new Map<string, Promise<unknown>>();
  return {
    issue(names) {
      for (const name of names) {
        if (waiting.has(name)) continue;
        const answer = invoke(name, {});
        // Its failure is met by the call that takes it, or by nobody.
        answer.catch(() => undefined);
        waiting.set(name, answer);
      }
    },
    invoke(name, args) {
      const early = Object.keys(args).length === 0 ? waiting.get(name) : undefined;
      if (early === undefined) return invoke(name, args);
      waiting.delete(name);
      return early.catch(() => invoke(name, args));
    },
  };
}

const pageBridge = detectBridge();
const pageCalls = pageBridge === undefined ? undefined : createEarlyCalls((name, args) => pageBridge.invoke(name, args));

/** True inside the desktop window and in a page opened by the headless host. */
export const desktopShell: boolean = pageBridge !== undefined;

const outsideShell = "the desktop shell is not available";

export function invoke(name: string, args: JsonObject = {}): Promise<unknown> {
  return pageCalls === undefined ? Promise.reject(outsideShell) : pageCalls.invoke(name, args);
}

/** Issues argument-less commands now for callers that load later (see createEarlyCalls). */
export function callEarly(names: readonly string[]): void {
  pageCalls?.issue(names);
}

export function listen(event: string, handler: EventHandler): Promise<Unlisten> {
  return pageBridge === undefined ? Promise.reject(outsideShell) : pageBridge.listen(event, handler);
}

/** The raw body read of the page's bridge, where it has one. */
export const readHttpBody: ((id: number) => Promise<Uint8Array | null>) | undefined =
  pageBridge?.readHttpBody === undefined ? undefined : pageBridge.readHttpBody.bind(pageBridge);

/** The streamed body of the page's bridge, where it has one. */
export const streamHttpBody: ((id: number) => Promise<ReadableStream<Uint8Array>>) | undefined =
  pageBridge?.streamHttpBody === undefined ? undefined : pageBridge.streamHttpBody.bind(pageBridge);

export function onConnectionLost(handler: () => void): Unlisten {
  return pageBridge === undefined ? () => undefined : pageBridge.onConnectionLost(handler);
}
