import { describe, expect, it, vi } from "vitest";
import {
  connectionLostText,
  createEarlyCalls,
  createHeadlessBridge,
  createWindowBridge,
  detectBridge,
  nativeEventName,
  tokenFromFragment,
  unreadableAnswerText,
} from "../../src/infrastructure/bridge";
import type { WindowMessageHandler } from "../../src/infrastructure/bridge";

const token = "a".repeat(64);

describe("window bridge", () => {
  function windowBridge(reply: (message: { cmd: string; args: object }) => Promise<unknown>) {
    const posted: unknown[] = [];
    const handler: WindowMessageHandler = {
      postMessage: (message) => {
        posted.push(message);
        return reply(message);
      },
    };
    const target = new EventTarget();
    return { posted, target, bridge: createWindowBridge(handler, target) };
  }

  it("posts the command and its arguments and resolves with the answer", async () => {
    const { posted, bridge } = windowBridge(async () => ({ platform: "linux" }));
    expect(await bridge.invoke("platform_status")).toEqual({ platform: "linux" });
    expect(await bridge.invoke("read_secret", { key: "k" })).toEqual({ platform: "linux" });
    expect(posted).toEqual([
      { cmd: "platform_status", args: {} },
      { cmd: "read_secret", args: { key: "k" } },
    ]);
  });

  it.each([
    ["a plain text", "invalid secret key"],
    ["an error", new Error("invalid secret key")],
  ])("rejects with the plain failure text when the reply is %s", async (_name, reason) => {
    const { bridge } = windowBridge(() => Promise.reject(reason));
    await expect(bridge.invoke("read_secret", { key: "" })).rejects.toBe("invalid secret key");
  });

  it("delivers the payloads of its own event until unlistened", async () => {
    const { target, bridge } = windowBridge(async () => null);
    const seen: unknown[] = [];
    const unlisten = await bridge.listen("scheduled-reminder-due", (payload) => seen.push(payload));
    const send = (event: string, payload: unknown) =>
      target.dispatchEvent(new CustomEvent(nativeEventName, { detail: { event, payload } }));
    send("scheduled-reminder-due", { taskId: "x1" });
    send("host.drop", { paths: ["/tmp/a"] });
    unlisten();
    send("scheduled-reminder-due", { taskId: "x2" });
    expect(seen).toEqual([{ taskId: "x1" }]);
  });
});

describe("headless bridge", () => {
  interface Sent {
    url: string;
    init: RequestInit;
  }

  function headless(respond: (url: string) => Response | Promise<Response>) {
    const sent: Sent[] = [];
    const fetch = (async (url: string, init: RequestInit) => {
      sent.push({ url, init });
      return respond(url);
    }) as unknown as typeof globalThis.fetch;
    return { sent, bridge: createHeadlessBridge({ origin: "http://127.0.0.1:4000", token, fetch }) };
  }
  const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

  it("posts commands and host facilities with the bearer token", async () => {
    const { sent, bridge } = headless(() => json({ ok: { platform: "linux" } }));
    expect(await bridge.invoke("platform_status")).toEqual({ platform: "linux" });
    await bridge.invoke("host.app.info", { a: 1 });
    expect(sent.map((s) => s.url)).toEqual([
      "http://127.0.0.1:4000/__command/platform_status",
      "http://127.0.0.1:4000/__host/app.info",
    ]);
    expect(sent[0]?.init).toMatchObject({
      method: "POST",
      body: "{}",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    });
    expect(sent[1]?.init.body).toBe('{"a":1}');
  });

  it("sends arguments of megabytes as a Blob of the same JSON", async () => {
    const { sent, bridge } = headless(() => json({ ok: null }));
    const args = { dataBase64: "A".repeat(2 << 20) };
    await bridge.invoke("save_generated_image", args);
    const body = sent[0]?.init.body;
    expect(body).toBeInstanceOf(Blob);
    expect(await (body as Blob).text()).toBe(JSON.stringify(args));
  });

  it.each<[string, () => Response | Promise<Response>, unknown, boolean]>([
    ["an error answer", () => json({ error: "当前学生的词汇空间不存在" }), "当前学生的词汇空间不存在", false],
    ["a refused body with a text", () => new Response("arguments must be a JSON object", { status: 400 }), "arguments must be a JSON object", false],
    ["a refusal without a text", () => new Response("", { status: 413 }), unreadableAnswerText, false],
    ["an answer that is no JSON", () => new Response("<html>", { status: 200 }), unreadableAnswerText, false],
    ["a refused token", () => new Response("unauthorized", { status: 401 }), connectionLostText, true],
    ["a network failure", () => Promise.reject(new TypeError("fetch failed")), connectionLostText, true],
    ["an answer cut off", () => new Response(new ReadableStream({ pull: (body) => body.error(new TypeError("terminated")) })), connectionLostText, true],
  ])("rejects with a text on %s, reporting a lost connection only when it is one", async (_name, respond, expected, lost) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { bridge } = headless(respond);
    let losses = 0;
    const release = bridge.onConnectionLost(() => (losses += 1));
    await expect(bridge.invoke("list_vocabulary_items", {})).rejects.toBe(expected);
    release();
    await expect(bridge.invoke("list_vocabulary_items", {})).rejects.toBe(expected);
    expect(losses).toBe(lost ? 1 : 0);
    // The transport's English detail goes only to the console.
    const transportFailure = lost || expected === unreadableAnswerText;
    expect(warn).toHaveBeenCalledTimes(transportFailure ? 2 : 0);
    warn.mockRestore();
  });

  it.each([
    ["without a length", false],
    ["with its length, read as a Blob", true],
  ])("reads answers of many pieces whole, characters split between pieces included (%s)", async (_name, withLength) => {
    // 3- and 4-byte characters, so piece boundaries fall inside them.
    const words = Array.from({ length: 30_000 }, (_, n) => `含义${n}😀`);
    const bytes = new TextEncoder().encode(JSON.stringify({ ok: words }));
    const headers: Record<string, string> = withLength ? { "Content-Length": String(bytes.length) } : {};
    const { bridge } = headless(() => new Response(bytes, { headers }));
    expect(await bridge.invoke("list_vocabulary_items", {})).toEqual(words);
  });

  it("resolves null answers as null", async () => {
    expect(await headless(() => json({ ok: null })).bridge.invoke("mark_frontend_ready")).toBeNull();
  });

  it("reads a body's pieces raw from their own route, null at the end", async () => {
    const pieces = [new Uint8Array([0, 255, 7]), new Uint8Array(0)];
    const raw = (bytes: Uint8Array<ArrayBuffer>) => new Response(bytes, { headers: { "Content-Type": "application/octet-stream" } });
    const { sent, bridge } = headless(() => raw(pieces.shift()!));
    expect(await bridge.readHttpBody!(9)).toEqual(new Uint8Array([0, 255, 7]));
    expect(await bridge.readHttpBody!(9)).toBeNull();
    expect(sent.map((s) => [s.url, s.init.body])).toEqual([
      ["http://127.0.0.1:4000/__http/read", '{"id":9}'],
      ["http://127.0.0.1:4000/__http/read", '{"id":9}'],
    ]);
    expect(sent[0]?.init.headers).toMatchObject({ Authorization: `Bearer ${token}` });
  });

  it.each<[string, () => Response | Promise<Response>, string]>([
    ["the bridge's failure", () => json({ error: "HTTP request cancelled" }), "HTTP request cancelled"],
    ["a refused token", () => new Response("", { status: 401 }), connectionLostText],
    ["a JSON answer without a failure", () => json({ ok: null }), unreadableAnswerText],
  ])("rejects a raw read with %s", async (_name, respond, expected) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await expect(headless(respond).bridge.readHttpBody!(9)).rejects.toBe(expected);
    warn.mockRestore();
  });

  it("streams the rest of a body from its own route, failures in JSON", async () => {
    const { sent, bridge } = headless(
      () => new Response(new Uint8Array([1, 2, 3]), { headers: { "Content-Type": "application/octet-stream" } }),
    );
    const stream = await bridge.streamHttpBody!(9);
    expect(new Uint8Array(await new Response(stream).arrayBuffer())).toEqual(new Uint8Array([1, 2, 3]));
    expect(sent.map((s) => [s.url, s.init.body])).toEqual([["http://127.0.0.1:4000/__http/body", '{"id":9}']]);
    await expect(headless(() => json({ error: "unknown HTTP request 9" })).bridge.streamHttpBody!(9)).rejects.toBe(
      "unknown HTTP request 9",
    );
  });

  it("shares one event stream between listeners and closes it after the last", async () => {
    const sources: FakeEventSource[] = [];
    class FakeEventSource extends EventTarget {
      closed = false;
      constructor(readonly url: string) {
        super();
        sources.push(this);
      }
      close() {
        this.closed = true;
      }
    }
    const bridge = createHeadlessBridge({
      origin: "http://127.0.0.1:4000",
      token,
      EventSource: FakeEventSource as unknown as typeof EventSource,
    });
    const seen: unknown[] = [];
    const first = await bridge.listen("scheduled-reminder-due", (payload) => seen.push(["a", payload]));
    const second = await bridge.listen("host.drop", (payload) => seen.push(["b", payload]));
    expect(sources).toHaveLength(1);
    expect(sources[0]?.url).toBe(`http://127.0.0.1:4000/__events?token=${token}`);
    sources[0]?.dispatchEvent(new MessageEvent("scheduled-reminder-due", { data: '{"taskId":"x1"}' }));
    sources[0]?.dispatchEvent(new MessageEvent("host.drop", { data: '{"paths":[]}' }));
    first();
    first();
    expect(sources[0]?.closed).toBe(false);
    second();
    expect(sources[0]?.closed).toBe(true);
    expect(seen).toEqual([
      ["a", { taskId: "x1" }],
      ["b", { paths: [] }],
    ]);
  });
});

describe("choosing the host", () => {
  const page = (extra: object) => Object.assign(new EventTarget(), extra);

  it.each([
    ["#token=abc", "abc"],
    ["#x=1&token=abc", "abc"],
    ["#token=", undefined],
    ["", undefined],
  ])("reads the token of %j", (hash, expected) => {
    expect(tokenFromFragment(hash)).toBe(expected);
  });

  it("prefers the window's message handler, even with a token in the fragment", async () => {
    const handler = { postMessage: async () => "window" };
    const bridge = detectBridge(page({ webkit: { messageHandlers: { quorvellin: handler } }, location: { hash: `#token=${token}` } }));
    expect(await bridge?.invoke("platform_status")).toBe("window");
  });

  it("uses the headless host of the page's origin when only a token is there, and nothing otherwise", () => {
    expect(detectBridge(page({ location: { hash: `#token=${token}`, origin: "http://127.0.0.1:4000" } }))).toBeDefined();
    expect(detectBridge(page({ location: { hash: "", origin: "http://localhost:5173" } }))).toBeUndefined();
    expect(detectBridge(page({}))).toBeUndefined();
  });
});

describe("early calls", () => {
  // Answers each call with its name and running number, or fails those named.
  function backEnd(failing: string[] = []) {
    const calls: [string, object][] = [];
    // A plain function: a spy would itself handle the promises it returns.
    const invoke = async (name: string, args: object) => {
      calls.push([name, args]);
      if (failing.includes(name)) throw `${name} failed (${calls.length})`;
      return `${name} ${calls.length}`;
    };
    return { calls, invoke };
  }

  it("hands an early answer to the first call of its name without arguments, and only to it", async () => {
    const { calls, invoke } = backEnd();
    const early = createEarlyCalls(invoke);
    early.issue(["load", "location"]);
    early.issue(["load"]);
    expect(calls).toEqual([
      ["load", {}],
      ["location", {}],
    ]);
    expect(await early.invoke("load", {})).toBe("load 1");
    expect(await early.invoke("load", {})).toBe("load 3");
    expect(await early.invoke("location", { student: "s1" })).toBe("location 4");
    expect(await early.invoke("location", {})).toBe("location 2");
    expect(await early.invoke("other", {})).toBe("other 5");
  });

  it("calls again when the early call failed, so the failure is the caller's own", async () => {
    const { calls, invoke } = backEnd(["load"]);
    const early = createEarlyCalls(invoke);
    early.issue(["load"]);
    await Promise.resolve();
    await expect(early.invoke("load", {})).rejects.toBe("load failed (2)");
    expect(calls.map(([name]) => name)).toEqual(["load", "load"]);
  });

  it("leaves no failure unhandled when nobody takes it", async () => {
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    try {
      createEarlyCalls(backEnd(["load"]).invoke).issue(["load"]);
      await new Promise((resolve) => setTimeout(resolve, 10));
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off("unhandledRejection", unhandled);
    }
  });
});
