// Model runs inside the shell: the runtime streams through the headless
// host's HTTP bridge from fakes that answer for the real host names, reached
// only by the validation routing and trusted through a test CA.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import type { ModelConnection, ModelRequest, ModelStreamEvent } from "@quorvellin/contracts";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { modelCatalog } from "../apps/desktop/src/model/catalog";
import { platformModelConnection } from "../apps/desktop/src/model/platform";
import { createShellFetch } from "../apps/desktop/src/infrastructure/shellHttp";
import { grantsPath, grantToken, relayPath } from "../tools/fakes/aiService";
import { sseEvents, splitBytes, streamHeaders, textChunk, usageChunk } from "../tools/fakes/sse";
import { createProfile, programPath, startHost } from "./support/headlessHost";
import type { Profile, RunningHost } from "./support/headlessHost";
import { hostBridge, shellRuntime, startModelFakes } from "./support/modelFakes";
import type { ModelFakes } from "./support/modelFakes";

const qwenKey = "sk-e2e-qwen-0123456789";
const qwenPlus = modelCatalog[0] as ModelConnection;
const qwenPath = new URL(qwenPlus.endpoint).pathname;

const request = (model: ModelConnection, overrides: Partial<ModelRequest> = {}): ModelRequest => ({
  runId: "run-e2e",
  model,
  systemInstructions: "系统",
  userContent: "讲讲函数",
  maxCostCny: 0.2,
  ...overrides,
});

async function collect(events: AsyncIterable<ModelStreamEvent>): Promise<ModelStreamEvent[]> {
  const seen: ModelStreamEvent[] = [];
  for await (const event of events) seen.push(event);
  return seen;
}

function filesBelow(directory: string): string[] {
  return readdirSync(directory).flatMap((name) => {
    const path = join(directory, name);
    return statSync(path).isDirectory() ? filesBelow(path) : [path];
  });
}

describe.skipIf(!existsSync(programPath))("model access inside the shell", () => {
  let fakes: ModelFakes;
  let profile: Profile;
  let host: RunningHost;

  beforeAll(async () => {
    fakes = await startModelFakes();
    profile = createProfile("models");
    host = await startHost(profile, { env: fakes.env, secretSession: true });
    const stored = await host.command("write_secret", { key: "model-api-key-qwen", value: qwenKey });
    expect(stored).toEqual({ ok: null });
  });

  afterAll(async () => {
    await host?.stop();
    await fakes?.close();
    profile?.remove();
  });

  it("streams a catalogue run with the stored key, the body in order, a priced usage and completed", async () => {
    const body = sseEvents([textChunk("函数"), textChunk("是映射"), usageChunk(1000, 100), "[DONE]"]);
    const cut = body.indexOf("函") + 5;
    fakes.provider.script(qwenPath, { headers: streamHeaders, body: splitBytes(body, [cut, cut + 1]).map((bytes) => ({ bytes, delayMs: 5 })) });
    const events = await collect(shellRuntime(host).run(request(qwenPlus), new AbortController().signal));
    expect(events).toEqual([
      { type: "text_delta", text: "函数" },
      { type: "text_delta", text: "是映射" },
      { type: "usage", inputTokens: 1000, outputTokens: 100, costCny: 0.001, costStatus: "calculated" },
      { type: "completed" },
    ]);
    const sent = fakes.provider.requests.at(-1);
    expect(sent?.headers.host).toBe("dashscope.aliyuncs.com");
    expect(sent?.headers.authorization).toBe(`Bearer ${qwenKey}`);
    expect(sent?.body.toString()).toBe(
      '{"model":"qwen-plus","enable_thinking":false,"messages":[{"role":"system","content":"系统"},{"role":"user","content":"讲讲函数"}],"stream":true,"stream_options":{"include_usage":true},"response_format":{"type":"json_object"}}',
    );
  });

  it("an abort mid-stream ends as cancelled and the provider sees its connection closed", async () => {
    const before = fakes.provider.requests.filter((r) => r.disconnected).length;
    fakes.provider.script(qwenPath, { headers: streamHeaders, body: [sseEvents([textChunk("先")])], hold: true });
    const gone = fakes.provider.disconnects(before + 1);
    const controller = new AbortController();
    const events: ModelStreamEvent[] = [];
    for await (const event of shellRuntime(host).run(request(qwenPlus), controller.signal)) {
      events.push(event);
      if (event.type === "text_delta") controller.abort();
    }
    expect(events).toEqual([{ type: "text_delta", text: "先" }, { type: "failed", code: "cancelled", message: "模型任务已取消" }]);
    await gone;
  });

  it.each([
    ["piece by piece", false],
    ["as one streamed answer", true],
  ])("a stop between the deltas of a slow answer read %s ends as cancelled, not completed", async (_, streamed) => {
    const before = fakes.provider.requests.filter((r) => r.disconnected).length;
    const deltas = ["一", "二", "三", "四", "五", "六"].map((text) => ({ bytes: sseEvents([textChunk(text)]), delayMs: 200 }));
    fakes.provider.script(qwenPath, { headers: streamHeaders, body: [...deltas, sseEvents(["[DONE]"])] });
    const gone = fakes.provider.disconnects(before + 1);
    const controller = new AbortController();
    const events: ModelStreamEvent[] = [];
    for await (const event of shellRuntime(host, { streamed }).run(request(qwenPlus), controller.signal)) {
      events.push(event);
      if (events.length === 2) controller.abort();
    }
    expect(events).toEqual([
      { type: "text_delta", text: "一" },
      { type: "text_delta", text: "二" },
      { type: "failed", code: "cancelled", message: "模型任务已取消" },
    ]);
    // The native transfer was cancelled: the provider's connection closed before its answer ended.
    await gone;
  });

  it("a truncated body ends as transport_error after the deltas given", async () => {
    fakes.provider.script(qwenPath, { headers: streamHeaders, body: [sseEvents([textChunk("半")])], truncateTo: 8192 });
    const events = await collect(shellRuntime(host).run(request(qwenPlus), new AbortController().signal));
    expect(events).toEqual([{ type: "text_delta", text: "半" }, { type: "failed", code: "transport_error", message: "模型网络请求失败" }]);
  });

  it("an origin outside the allow-list is refused although its connections are routed to the fake", async () => {
    const seen = fakes.provider.requests.length;
    const bridge = hostBridge(host);
    const fetch = createShellFetch((name, args) => bridge.invoke(name, args));
    await expect(fetch("https://evil.example/v1/chat", { method: "POST", body: "{}" })).rejects.toThrow(
      "URL not allowed by the HTTP bridge: https://evil.example/v1/chat",
    );
    const outside = { ...qwenPlus, endpoint: "https://dashscope.aliyuncs.com:8443/compatible-mode/v1/chat/completions" };
    expect(await collect(shellRuntime(host).run(request(outside), new AbortController().signal))).toEqual([
      { type: "failed", code: "transport_error", message: "模型网络请求失败" },
    ]);
    expect(fakes.provider.requests.length).toBe(seen);
  });

  it("a managed run goes through the AI service with a grant and reports unpriced usage", async () => {
    fakes.service.script(relayPath, { headers: streamHeaders, body: [sseEvents([textChunk("托管"), usageChunk(50, 5), "[DONE]"])] });
    const sent = fakes.service.requests.length;
    const events = await collect(shellRuntime(host).run(request(platformModelConnection), new AbortController().signal));
    expect(events).toEqual([
      { type: "text_delta", text: "托管" },
      { type: "usage", inputTokens: 50, outputTokens: 5, costCny: null, costStatus: "pricing_unverified" },
      { type: "completed" },
    ]);
    const requests = fakes.service.requests.slice(sent);
    expect(requests.map((r) => r.path)).toEqual([grantsPath, relayPath]);
    expect(requests[1]?.headers.authorization).toBe(`Bearer ${grantToken}`);
  });

  it("keeps the key out of the data directory and the host's output", () => {
    for (const file of filesBelow(profile.home)) {
      expect(readFileSync(file).includes(qwenKey), file).toBe(false);
    }
    expect(host.output()).not.toContain(qwenKey);
  });
});
