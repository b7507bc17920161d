import { describe, expect, it, vi } from "vitest";
import { createShellFetch } from "../../src/infrastructure/shellHttp";
import type { JsonObject } from "../../src/infrastructure/bridge";

const b64 = (text: string) => Buffer.from(text, "utf8").toString("base64");

interface Script {
  status?: number;
  fetchError?: string;
  responseError?: string;
  chunks?: Array<string | { error: string }>;
}

/** The host's http facilities over a script; a cancel makes pending and later calls fail as the bridge does. */
function fakeHost(script: Script) {
  const calls: Array<[string, JsonObject | undefined]> = [];
  let cancelled = false;
  const waiters: Array<() => void> = [];
  let release: (() => void) | undefined;
  const gate = new Promise<void>((resolve) => (release = resolve));
  const chunks = [...(script.chunks ?? [])];
  const failIfCancelled = () => {
    if (cancelled) throw "HTTP request cancelled";
  };
  const invoke = async (name: string, args?: JsonObject): Promise<unknown> => {
    calls.push([name, args]);
    switch (name) {
      case "host.http.fetch":
        if (script.fetchError !== undefined) throw script.fetchError;
        return args?.keep === true ? { id: 7, kept: "handle-7" } : { id: 7 };
      case "host.http.cancel":
        cancelled = true;
        waiters.splice(0).forEach((wake) => wake());
        return null;
      case "host.http.response":
        failIfCancelled();
        if (script.responseError !== undefined) throw script.responseError;
        return { id: 7, status: script.status ?? 200, statusText: "OK", url: String(args?.id), headers: [["content-type", "text/plain"], ["x-a", "1"], ["x-a", "2"]] };
      case "host.http.read": {
        failIfCancelled();
        const next = chunks.shift();
        if (next === undefined) return { chunk: "", done: true };
        if (next === "<wait>") {
          await new Promise<void>((resolve) => waiters.push(resolve));
          failIfCancelled();
        }
        // A read whose end arrives only after the transfer was cancelled.
        if (next === "<end after cancel>") {
          await new Promise<void>((resolve) => waiters.push(resolve));
          return { chunk: "", done: true };
        }
        if (typeof next === "object") throw next.error;
        return { chunk: b64(next), done: false };
      }
    }
    return gate;
  };
  return { calls, invoke, release, waiting: () => waiters.length };
}

/** The host's raw body read over the same script: the bytes the base64 read would answer, null at the end. */
function rawReader(host: ReturnType<typeof fakeHost>, reads: number[] = []) {
  return async (id: number): Promise<Uint8Array | null> => {
    reads.push(id);
    const answer = (await host.invoke("host.http.read", { id })) as { chunk: string; done: boolean };
    return answer.done ? null : new Uint8Array(Buffer.from(answer.chunk, "base64"));
  };
}

/** A streamed body of these pieces, then its end; an error breaks it off, "<hold>" waits until the reader cancels. */
function pieceStream(pieces: Array<string | Error>, onHold = () => {}): ReadableStream<Uint8Array> {
  return new ReadableStream({
    type: "bytes",
    pull(controller: ReadableByteStreamController) {
      const next = pieces.shift();
      if (next === "<hold>") {
        onHold();
        return new Promise<void>(() => undefined);
      }
      if (next === undefined) {
        controller.close();
        controller.byobRequest?.respond(0);
      } else if (next instanceof Error) controller.error(next);
      else controller.enqueue(new Uint8Array(Buffer.from(next)));
    },
  });
}

describe("the shell's fetch", () => {
  it("sends header pairs and the body as base64 of UTF-8, and reads status, headers and text", async () => {
    const host = fakeHost({ chunks: ["你", "好"] });
    const response = await createShellFetch(host.invoke)("https://ai.quorvellin.app/x", {
      method: "POST",
      headers: { Authorization: "Bearer t", "Content-Type": "application/json" },
      body: '{"问":1}',
    });
    expect(host.calls[0]).toEqual([
      "host.http.fetch",
      {
        url: "https://ai.quorvellin.app/x",
        method: "POST",
        headers: [
          ["Authorization", "Bearer t"],
          ["Content-Type", "application/json"],
        ],
        body: b64('{"问":1}'),
      },
    ]);
    expect([response.status, response.ok, response.statusText]).toEqual([200, true, "OK"]);
    expect(response.headers.get("Content-Type")).toBe("text/plain");
    expect(response.headers.get("x-a")).toBe("1, 2");
    expect(await response.text()).toBe("你好");
  });

  it("parses JSON and streams bytes chunk by chunk", async () => {
    const json = await createShellFetch(fakeHost({ chunks: ['{"a":', "1}"] }).invoke)("https://x/");
    expect(await json.json()).toEqual({ a: 1 });
    const stream = await createShellFetch(fakeHost({ chunks: ["ab", "c"] }).invoke)("https://x/");
    const reader = stream.body!.getReader();
    expect(Buffer.from((await reader.read()).value!).toString()).toBe("ab");
    expect(Buffer.from((await reader.read()).value!).toString()).toBe("c");
    expect((await reader.read()).done).toBe(true);
  });

  it("reads the body raw where the host serves it so, failures and cancellation alike", async () => {
    const plain = fakeHost({ chunks: ["你", "好"] });
    const reads: number[] = [];
    expect(await (await createShellFetch(plain.invoke, rawReader(plain, reads))("https://x/")).text()).toBe("你好");
    expect(reads).toEqual([7, 7, 7]);

    const failing = fakeHost({ chunks: ["a", { error: "HTTP request failed: transfer closed" }] });
    const broken = await createShellFetch(failing.invoke, rawReader(failing))("https://x/");
    await expect(broken.text()).rejects.toThrow("HTTP request failed: transfer closed");

    const waiting = fakeHost({ chunks: ["a", "<wait>"] });
    const controller = new AbortController();
    const response = await createShellFetch(waiting.invoke, rawReader(waiting))("https://x/", { signal: controller.signal });
    const reader = response.body!.getReader();
    expect(Buffer.from((await reader.read()).value!).toString()).toBe("a");
    const pending = reader.read();
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: "AbortError", message: "Request cancelled" });
    expect(waiting.calls.filter(([name]) => name === "host.http.cancel")).toHaveLength(1);
  });

  it("streams the rest of the body where the host serves it so, and takes the body's end only from the read after it", async () => {
    const transferClosed = { error: "HTTP request failed: transfer closed" };
    const cases: Array<{ pieces: Array<string | Error>; after: Script["chunks"]; text?: string; failure?: string }> = [
      // The stream ended whole and the read confirms the end.
      { pieces: ["你", "好", "!"], after: [], text: "你好!" },
      // The stream ended whole, but the body failed: the read answers why.
      { pieces: ["半"], after: [transferClosed], failure: transferClosed.error },
      // Broken off on the way: the transfer's own text.
      { pieces: ["a", new TypeError("network error")], after: [transferClosed], failure: transferClosed.error },
    ];
    for (const { pieces, after, text, failure } of cases) {
      const host = fakeHost({ chunks: after });
      const streamed: number[] = [];
      const reads: number[] = [];
      const response = await createShellFetch(host.invoke, rawReader(host, reads), async (id) => {
        streamed.push(id);
        return pieceStream(pieces);
      })("https://x/");
      if (text !== undefined) expect(await response.text()).toBe(text);
      else await expect(response.text()).rejects.toThrow(failure);
      expect([streamed, reads]).toEqual([[7], [7]]);
    }
  });

  it.each(["base64 read", "raw read", "streamed answer"] as const)(
    "an abort whose pending %s then answers the end fails the read as cancelled and cancels the transfer",
    async (path) => {
      const host = fakeHost({ chunks: path === "streamed answer" ? [] : ["a", "<end after cancel>"] });
      let held = 0;
      const shellFetch =
        path === "base64 read"
          ? createShellFetch(host.invoke)
          : path === "raw read"
            ? createShellFetch(host.invoke, rawReader(host))
            : createShellFetch(host.invoke, rawReader(host), async () => pieceStream(["a", "<hold>"], () => (held += 1)));
      const controller = new AbortController();
      const reader = (await shellFetch("https://x/", { signal: controller.signal })).body!.getReader();
      expect(Buffer.from((await reader.read()).value!).toString()).toBe("a");
      const pending = reader.read();
      pending.catch(() => undefined);
      // The abort comes while the read is on its way.
      await vi.waitFor(() => expect(host.waiting() + held).toBe(1));
      controller.abort();
      await expect(pending).rejects.toMatchObject({ name: "AbortError", message: "Request cancelled" });
      expect(host.calls.filter(([name]) => name === "host.http.cancel")).toEqual([["host.http.cancel", { id: 7 }]]);
    },
  );

  it.each([204, 205, 304])("status %i has no body and frees its transfer", async (status) => {
    const host = fakeHost({ status });
    const response = await createShellFetch(host.invoke)("https://x/");
    expect(response.body).toBeNull();
    expect(response.ok).toBe(status === 204 || status === 205);
    expect(host.calls.map(([name]) => name)).toEqual(["host.http.fetch", "host.http.response", "host.http.cancel"]);
  });

  it("asks the host to keep the body only when told, and names the handle", async () => {
    const host = fakeHost({ chunks: ["{}"] });
    const shellFetch = createShellFetch(host.invoke, rawReader(host));
    const kept = await shellFetch("https://ai.quorvellin.app/x", { keepBody: true });
    expect(host.calls[0]?.[1]).toMatchObject({ keep: true });
    expect(kept.keptBody).toBe("handle-7");
    expect(await kept.json()).toEqual({});
    const plain = await shellFetch("https://ai.quorvellin.app/x");
    expect(host.calls.at(-2)?.[1]).not.toHaveProperty("keep");
    expect(plain.keptBody).toBeUndefined();
  });

  it("fails with the bridge's text when the address is refused or the connection fails", async () => {
    const refused = "URL not allowed by the HTTP bridge: https://evil.example/";
    await expect(createShellFetch(fakeHost({ fetchError: refused }).invoke)("https://evil.example/")).rejects.toThrow(refused);
    await expect(createShellFetch(fakeHost({ responseError: "HTTP request failed: reset" }).invoke)("https://x/")).rejects.toThrow(
      "HTTP request failed: reset",
    );
  });

  it("a failing read fails the body stream", async () => {
    const response = await createShellFetch(fakeHost({ chunks: ["a", { error: "HTTP request failed: transfer closed" }] }).invoke)("https://x/");
    await expect(response.text()).rejects.toThrow("HTTP request failed: transfer closed");
  });

  it("a signal aborted before the call sends nothing", async () => {
    const host = fakeHost({});
    const controller = new AbortController();
    controller.abort();
    await expect(createShellFetch(host.invoke)("https://x/", { signal: controller.signal })).rejects.toMatchObject({
      name: "AbortError",
      message: "Request cancelled",
    });
    expect(host.calls).toEqual([]);
  });

  it("aborting during a read cancels the transfer and fails the read as cancelled", async () => {
    const host = fakeHost({ chunks: ["a", "<wait>"] });
    const controller = new AbortController();
    const response = await createShellFetch(host.invoke)("https://x/", { signal: controller.signal });
    const reader = response.body!.getReader();
    await reader.read();
    const pending = reader.read();
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: "AbortError", message: "Request cancelled" });
    expect(host.calls.filter(([name]) => name === "host.http.cancel")).toHaveLength(1);
  });

  it("cancelling the body cancels the transfer", async () => {
    const host = fakeHost({ chunks: ["a", "b"] });
    const response = await createShellFetch(host.invoke)("https://x/");
    await response.body!.cancel();
    expect(host.calls.at(-1)).toEqual(["host.http.cancel", { id: 7 }]);
  });
});
