import type { ModelStreamEvent } from "@quorvellin/contracts";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { sseEvents, streamHeaders, textChunk, usageChunk } from "../../../tools/fakes/sse";
import type { FakeServer } from "../../../tools/fakes/fakeServer";
import { createGlmAdapter, createGlmCodingAdapter, createQwenAdapter, ModelRouter, ModelRouterError } from "../src";
import { chatPath, collect, connection, request, withProvider } from "./support";

let server: FakeServer;
let endpoint: string;
beforeAll(async () => ({ server, endpoint } = await withProvider()));
afterAll(() => server.close());

const key = async () => "k";
const glm = (overrides = {}) => connection(endpoint, { providerId: "glm", modelId: "glm-5.2", displayName: "智谱 GLM · 5.2", ...overrides });

describe("GLM's reading of HTTP 429", () => {
  const limit = "模型服务返回 HTTP 429";
  it.each<[string, string, string, string]>([
    ["error.code 1302", '{"error":{"code":"1302","message":"secret"}}', "http_429", `${limit}：当前账户请求过于频繁或模型并发额度已满（智谱错误码 1302）`],
    ["error.code 1305 as a number", '{"error":{"code":1305}}', "http_429", `${limit}：模型服务当前过载，请稍后再试（智谱错误码 1305）`],
    ["error.code 1113 as text", '{"error":{"code":"1113"}}', "provider_1113", `${limit}：账户欠费、余额不足，或当前密钥与所选 API 端点不匹配；请核对连接类型与套餐状态（智谱错误码 1113）`],
    ["the body's own code 1113 as a number", '{"code":1113}', "provider_1113", `${limit}：账户欠费、余额不足，或当前密钥与所选 API 端点不匹配；请核对连接类型与套餐状态（智谱错误码 1113）`],
    ["code 1309", '{"error":{"code":1309}}', "provider_1309", `${limit}：GLM Coding Plan 套餐已到期（智谱错误码 1309）`],
    ["code 1321", '{"error":{"code":"1321"}}', "provider_1321", `${limit}：已达到 7 天及企业月度用量上限（智谱错误码 1321）`],
    ["an unknown code", '{"error":{"code":"9999"}}', "http_429", limit],
    ["a body that is not JSON", "<html>busy</html>", "http_429", limit],
    ["a code past the first 64 KiB", `{"pad":"${"x".repeat(70000)}","code":1302}`, "http_429", limit],
  ])("%s", async (_label, body, code, message) => {
    server.script(chatPath, { status: 429, body: [body] });
    const events = await collect(createGlmAdapter({ getApiKey: key }).run(request(glm()), new AbortController().signal));
    expect(events).toEqual([{ type: "failed", code, message }]);
  });

  it("qwen never reads a 429 body; GLM reads other statuses as the default", async () => {
    server.script(chatPath, { status: 429, body: ['{"error":{"code":1302}}'] });
    expect(await collect(createQwenAdapter({ getApiKey: key }).run(request(connection(endpoint)), new AbortController().signal))).toEqual([
      { type: "failed", code: "http_429", message: "模型服务返回 HTTP 429" },
    ]);
    server.script(chatPath, { status: 500, body: ['{"error":{"code":1302}}'] });
    expect(await collect(createGlmCodingAdapter({ getApiKey: key }).run(request(glm({ providerId: "glm-coding" })), new AbortController().signal))).toEqual([
      { type: "failed", code: "http_500", message: "模型服务返回 HTTP 500" },
    ]);
  });
});

describe("the router", () => {
  function router() {
    const r = new ModelRouter();
    r.register(createQwenAdapter({ getApiKey: key }));
    r.register(createGlmAdapter({ getApiKey: key }));
    return r;
  }

  it("refuses a second adapter for a provider and keeps the first", () => {
    const r = router();
    const second = createQwenAdapter({ getApiKey: async () => "other" });
    expect(() => r.register(second)).toThrow(new ModelRouterError("duplicate_provider", "Model provider already registered: qwen"));
    try {
      r.register(second);
    } catch (error) {
      expect(error).toMatchObject({ name: "ModelRouterError", code: "duplicate_provider" });
    }
    expect(r.registeredProviders()).toEqual(["qwen", "glm"]);
  });

  it.each<[string, () => unknown, ModelStreamEvent]>([
    [
      "an unregistered provider",
      () => request(connection(endpoint, { providerId: "glm-coding", displayName: "智谱 GLM · 5.2" })),
      { type: "failed", code: "adapter_unavailable", message: "所选模型 智谱 GLM · 5.2 当前不可用，系统不会静默切换模型" },
    ],
    [
      "a connection its adapter does not support",
      () => request(connection(endpoint, { protocol: "anthropic-compatible" })),
      { type: "failed", code: "adapter_unavailable", message: "所选模型 通义千问 · Qwen Plus 当前不可用，系统不会静默切换模型" },
    ],
    [
      "a request without maxCostCny",
      () => ({ ...request(connection(endpoint)), maxCostCny: undefined }),
      { type: "failed", code: "invalid_request", message: "模型请求不符合产品合同" },
    ],
  ])("%s fails without a network call", async (_label, req, expected) => {
    const sent = server.requests.length;
    expect(await collect(router().run(req(), new AbortController().signal))).toEqual([expected]);
    expect(server.requests.length).toBe(sent);
  });

  it("passes the adapter's events through", async () => {
    server.script(chatPath, { headers: streamHeaders, body: [sseEvents([textChunk("好")])] });
    expect(await collect(router().run(request(connection(endpoint)), new AbortController().signal))).toEqual([
      { type: "text_delta", text: "好" },
      { type: "completed" },
    ]);
  });
});

describe("the connection probe", () => {
  const probe = (model = connection(endpoint), signal = new AbortController().signal) => {
    const r = new ModelRouter();
    r.register(createQwenAdapter({ getApiKey: key }));
    r.register(createGlmAdapter({ getApiKey: key }));
    return r.probe(model, signal);
  };

  it("connects on text and completion, sending thinking disabled and the fixed texts", async () => {
    server.script(chatPath, { headers: streamHeaders, body: [sseEvents([textChunk('{"ok":true}'), usageChunk(30, 5), "[DONE]"])] });
    const result = await probe(connection(endpoint, { inferencePolicy: { thinking: "enabled" } }));
    expect(result).toEqual({
      status: "connected",
      message: "连接正常；测试请求未包含学生资料或工作区文件",
      usage: { type: "usage", inputTokens: 30, outputTokens: 5, costCny: 0.00004, costStatus: "calculated" },
    });
    const body = JSON.parse(server.requests.at(-1)?.body.toString() ?? "{}") as { enable_thinking: boolean; messages: unknown[] };
    expect(body.enable_thinking).toBe(false);
    expect(body.messages).toEqual([
      { role: "system", content: '这是模型连接测试，不是教育任务。\n不得请求工具，不得引用任何用户、学生或工作区资料。\n仅输出 JSON 对象：{"ok":true}。' },
      { role: "user", content: "返回固定的连接测试 JSON。" },
    ]);
  });

  it("GLM is probed with thinking disabled", async () => {
    server.script(chatPath, { headers: streamHeaders, body: [sseEvents([textChunk("x")])] });
    await probe(glm({ inferencePolicy: { thinking: "enabled" } }));
    expect(server.requests.at(-1)?.body.toString()).toContain('"thinking":{"type":"disabled"}');
  });

  it.each([
    ["only blanks", { headers: streamHeaders, body: [sseEvents([textChunk("  \n")])] }, { status: "failed", code: "empty_probe_response", message: "模型连接成功，但未返回可验证内容" }],
    ["HTTP 401", { status: 401, body: ["denied"] }, { status: "failed", code: "http_401", message: "模型服务返回 HTTP 401" }],
  ])("%s", async (_label, answer, expected) => {
    server.script(chatPath, answer);
    expect(await probe()).toEqual(expected);
  });

  it("a cancelled probe answers cancelled", async () => {
    const controller = new AbortController();
    controller.abort();
    expect(await probe(connection(endpoint), controller.signal)).toEqual({ status: "cancelled", code: "cancelled", message: "模型任务已取消" });
  });
});
