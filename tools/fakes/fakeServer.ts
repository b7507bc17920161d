// A scriptable HTTP(S) server on 127.0.0.1 for the outside services. Each
// request takes the next answer scripted for its path (else the path's
// standing answer) and is recorded with its method, path, headers and raw
// body; a client that goes away before its answer ended is recorded too.
import { createServer as createHttpServer } from "node:http";
import type { IncomingMessage, Server, ServerResponse } from "node:http";
import { createServer as createHttpsServer } from "node:https";
import type { AddressInfo } from "node:net";

export interface BodyPiece {
  bytes: Uint8Array | string;
  /** Waited before this piece is written. */
  delayMs?: number;
}

export interface ScriptedAnswer {
  status?: number;
  headers?: Record<string, string>;
  /** Written piece by piece; a text is UTF-8. */
  body?: Array<BodyPiece | Uint8Array | string>;
  /** Announce this many bytes, send what `body` holds, then close the connection. */
  truncateTo?: number;
  /** Keep the answer open after its body until the client goes away. */
  hold?: boolean;
}

export type Responder = (request: RecordedRequest) => ScriptedAnswer | Promise<ScriptedAnswer>;

export interface RecordedRequest {
  method: string;
  path: string;
  /** The query after "?", without it; empty when there is none. */
  query: string;
  headers: Record<string, string | string[] | undefined>;
  body: Buffer;
  /** Set once the client closed the connection before the answer ended. */
  disconnected: boolean;
}

export interface TlsIdentity {
  key: string;
  cert: string;
}

export interface FakeServer {
  readonly port: number;
  /** http://127.0.0.1:PORT or https://127.0.0.1:PORT */
  readonly origin: string;
  readonly requests: RecordedRequest[];
  /** Queues one answer for the next request on this path. */
  script(path: string, answer: ScriptedAnswer | Responder): void;
  /** Drops every queued answer (standing answers stay). */
  clearScripts(): void;
  /** The answer for this path whenever nothing is queued. */
  standing(path: string, answer: ScriptedAnswer | Responder): void;
  /** Resolves once `count` clients have gone away before their answers ended. */
  disconnects(count: number): Promise<void>;
  close(): Promise<void>;
}

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function bytesOf(piece: Uint8Array | string): Buffer {
  if (typeof piece === "string") return Buffer.from(piece, "utf8");
  // A view, not a copy: a piece may be megabytes.
  return Buffer.from(piece.buffer, piece.byteOffset, piece.byteLength);
}

function readBody(request: IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    request.on("data", (chunk: Buffer) => chunks.push(chunk));
    request.on("end", () => resolve(Buffer.concat(chunks)));
    request.on("error", reject);
  });
}

export async function startFakeServer(tls?: TlsIdentity): Promise<FakeServer> {
  const queued = new Map<string, Array<ScriptedAnswer | Responder>>();
  const standing = new Map<string, ScriptedAnswer | Responder>();
  const requests: RecordedRequest[] = [];
  let disconnectCount = 0;
  const disconnectWaiters: Array<{ count: number; resolve: () => void }> = [];

  const noteDisconnect = (record: RecordedRequest) => {
    record.disconnected = true;
    disconnectCount += 1;
    for (const waiter of disconnectWaiters.filter((w) => w.count <= disconnectCount)) {
      disconnectWaiters.splice(disconnectWaiters.indexOf(waiter), 1);
      waiter.resolve();
    }
  };

  const handle = async (request: IncomingMessage, response: ServerResponse) => {
    const [path = "/", ...query] = (request.url ?? "/").split("?");
    const record: RecordedRequest = {
      method: request.method ?? "",
      path,
      query: query.join("?"),
      headers: { ...request.headers },
      body: await readBody(request),
      disconnected: false,
    };
    requests.push(record);
    let finished = false;
    response.on("close", () => {
      if (!finished) noteDisconnect(record);
    });
    const entry = queued.get(path)?.shift() ?? standing.get(path);
    const answer: ScriptedAnswer =
      entry === undefined ? { status: 404, body: ["no answer scripted"] } : typeof entry === "function" ? await entry(record) : entry;
    const pieces = (answer.body ?? []).map((piece) =>
      typeof piece === "string" || piece instanceof Uint8Array ? { bytes: piece } : piece,
    );
    const headers: Record<string, string | number> = { ...answer.headers };
    if (answer.truncateTo !== undefined) headers["content-length"] = answer.truncateTo;
    response.writeHead(answer.status ?? 200, headers);
    response.flushHeaders();
    for (const piece of pieces) {
      if (piece.delayMs !== undefined) await wait(piece.delayMs);
      if (response.destroyed) return;
      response.write(bytesOf(piece.bytes));
    }
    if (answer.truncateTo !== undefined) {
      // Let the written bytes leave before the connection is cut.
      await wait(20);
      response.socket?.destroy();
      return;
    }
    if (answer.hold) return;
    finished = true;
    response.end();
  };

  const listener = (request: IncomingMessage, response: ServerResponse) => {
    handle(request, response).catch(() => response.destroy());
  };
  const server: Server = tls === undefined ? createHttpServer(listener) : createHttpsServer(tls, listener);
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = (server.address() as AddressInfo).port;

  return {
    port,
    origin: `${tls === undefined ? "http" : "https"}://127.0.0.1:${port}`,
    requests,
    script(path, answer) {
      const list = queued.get(path) ?? [];
      list.push(answer);
      queued.set(path, list);
    },
    clearScripts() {
      queued.clear();
    },
    standing(path, answer) {
      standing.set(path, answer);
    },
    disconnects(count) {
      if (disconnectCount >= count) return Promise.resolve();
      return new Promise((resolve) => disconnectWaiters.push({ count, resolve }));
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
