import type { ModelConnection, ModelRequest, ModelStreamEvent } from "@quorvellin/contracts";
import { computeCostCny } from "@quorvellin/models";
import type { ModelHttpFetch } from "@quorvellin/models";
import { describe, expect, it, vi } from "vitest";
import { createNativeCommands } from "../../src/infrastructure/nativeCommands";
import { catalogVerifiedAt, modelCatalog } from "../../src/model/catalog";
import { connectionFamilyKey, connectionKey, modelApiKeyNames } from "../../src/model/connection";
import { createModelRuntime } from "../../src/model/runtime";

const row = (index: number) => modelCatalog[index] as ModelConnection;
const [qwenPlus, glm52, glmCoding, glm51, glm47] = [0, 1, 2, 3, 4].map(row) as [
  ModelConnection,
  ModelConnection,
  ModelConnection,
  ModelConnection,
  ModelConnection,
];

describe("the catalogue", () => {
  it("lists the five connections in order, priced rows verified at the catalogue's date", () => {
    expect(modelCatalog.map(connectionKey)).toEqual(["qwen:qwen-plus", "glm:glm-5.2", "glm-coding:glm-5.2", "glm:glm-5.1", "glm:glm-4.7"]);
    expect(modelCatalog.map((c) => new URL(c.endpoint).host)).toEqual([
      "dashscope.aliyuncs.com",
      "open.bigmodel.cn",
      "open.bigmodel.cn",
      "open.bigmodel.cn",
      "open.bigmodel.cn",
    ]);
    for (const connection of modelCatalog) {
      expect(connection.pricing).toMatchObject({ verifiedAt: catalogVerifiedAt });
    }
    expect(glmCoding.dataPolicy.retentionNote).toBe("套餐通道与使用范围以供应商规则为准");
  });

  it.each<[string, ModelConnection, number, number, number | null]>([
    ["glm-4.7 first tier", glm47, 10000, 150, 0.0212],
    ["glm-4.7 at the output bound 199", glm47, 10000, 199, 0.021592],
    ["glm-4.7 second tier", glm47, 10000, 200, 0.0328],
    ["glm-4.7 third tier", glm47, 32000, 10, 0.12816],
    ["qwen-plus one token", qwenPlus, 1, 0, 0.000001],
    ["qwen-plus at 128000", qwenPlus, 128000, 0, 0.1024],
    ["qwen-plus at 128001", qwenPlus, 128001, 0, 0.307202],
    ["qwen-plus past 1M", qwenPlus, 1200000, 0, null],
    ["glm-5.1 below 32K", glm51, 31999, 500, 0.203994],
    ["glm-5.1 at 32K", glm51, 32000, 500, 0.27],
    ["glm-5.2", glm52, 1000, 1000, 0.036],
    ["glm-coding subscription", glmCoding, 1000, 1000, null],
  ])("%s", (_label, connection, input, output, cost) => {
    expect(computeCostCny(connection, input, output)).toBe(cost);
  });

  it("names keys and families", () => {
    expect(modelApiKeyNames("qwen")).toEqual(["model-api-key-qwen"]);
    expect(modelApiKeyNames("glm")).toEqual(["model-api-key-glm", "model-api-key-glm-coding"]);
    expect(modelApiKeyNames("glm-coding")).toEqual(["model-api-key-glm", "model-api-key-glm-coding"]);
    expect(connectionFamilyKey(glmCoding)).toBe("glm:glm-5.2");
    expect(connectionKey(glmCoding)).toBe("glm-coding:glm-5.2");
  });
});

function recordingHost(secrets: Record<string, string | null>) {
  const invoked: string[] = [];
  const commands = createNativeCommands(async (name, args) => {
    invoked.push(`${name}:${String(args?.key)}`);
    return secrets[String(args?.key)] ?? null;
  });
  const sent: Array<{ url: string; headers: Record<string, string>; body: string }> = [];
  const fetch = vi.fn<ModelHttpFetch>(async (url, init) => {
    sent.push({ url, headers: init.headers, body: init.body });
    return new Response("denied", { status: 401 });
  });
  return { invoked, sent, fetch, host: { fetch, readSecret: (key: string) => commands.secretStore.read(key) } };
}

const request = (model: ModelConnection): ModelRequest => ({
  runId: "run-1",
  model,
  systemInstructions: "s",
  userContent: "u",
  maxCostCny: 0.2,
});

async function collect(events: AsyncIterable<ModelStreamEvent>) {
  const seen: ModelStreamEvent[] = [];
  for await (const event of events) seen.push(event);
  return seen;
}

describe("the runtime", () => {
  it("registers the four providers", () => {
    expect(createModelRuntime(false).registeredProviders()).toEqual(["platform", "qwen", "glm", "glm-coding"]);
  });

  it.each<[string, Record<string, string | null>, ModelConnection, string[], string | undefined]>([
    ["qwen's own key", { "model-api-key-qwen": "sk-q" }, qwenPlus, ["read_secret:model-api-key-qwen"], "sk-q"],
    [
      "only the coding key serves glm",
      { "model-api-key-glm-coding": "sk-c" },
      glm52,
      ["read_secret:model-api-key-glm", "read_secret:model-api-key-glm-coding"],
      "sk-c",
    ],
    [
      "only the coding key serves glm-coding",
      { "model-api-key-glm": "", "model-api-key-glm-coding": "sk-c" },
      glmCoding,
      ["read_secret:model-api-key-glm", "read_secret:model-api-key-glm-coding"],
      "sk-c",
    ],
    ["the glm key wins", { "model-api-key-glm": "sk-g", "model-api-key-glm-coding": "sk-c" }, glmCoding, ["read_secret:model-api-key-glm"], "sk-g"],
    ["no key", {}, glm51, ["read_secret:model-api-key-glm", "read_secret:model-api-key-glm-coding"], undefined],
  ])("%s", async (_label, secrets, connection, reads, key) => {
    const { invoked, sent, host } = recordingHost(secrets);
    const events = await collect(createModelRuntime(true, undefined, host).run(request(connection), new AbortController().signal));
    expect(invoked).toEqual(reads);
    if (key === undefined) {
      expect(events).toEqual([{ type: "failed", code: "missing_credential", message: "尚未配置该模型服务的 API 密钥" }]);
      expect(sent).toEqual([]);
    } else {
      expect(events).toEqual([{ type: "failed", code: "http_401", message: "模型服务返回 HTTP 401" }]);
      expect(sent[0]?.url).toBe(connection.endpoint);
      expect(sent[0]?.headers.Authorization).toBe(`Bearer ${key}`);
    }
  });

  it("reads keys anew for every run", async () => {
    const { invoked, host } = recordingHost({ "model-api-key-qwen": "sk-q" });
    const runtime = createModelRuntime(true, undefined, host);
    await collect(runtime.run(request(qwenPlus), new AbortController().signal));
    await collect(runtime.run(request(qwenPlus), new AbortController().signal));
    expect(invoked).toHaveLength(2);
  });

  it("sends the glm-5.2 body with its members in order", async () => {
    const { sent, host } = recordingHost({ "model-api-key-glm": "sk-g" });
    await collect(createModelRuntime(true, undefined, host).run(request(glm52), new AbortController().signal));
    expect(sent[0]?.body).toBe(
      '{"model":"glm-5.2","thinking":{"type":"enabled"},"messages":[{"role":"system","content":"s"},{"role":"user","content":"u"}],"stream":true,"stream_options":{"include_usage":true},"response_format":{"type":"json_object"}}',
    );
  });

  it("outside the shell reads no key and fails direct providers as missing_credential", async () => {
    const { invoked, host } = recordingHost({ "model-api-key-qwen": "sk-q" });
    const events = await collect(createModelRuntime(false, undefined, host).run(request(qwenPlus), new AbortController().signal));
    expect(events).toEqual([{ type: "failed", code: "missing_credential", message: "尚未配置该模型服务的 API 密钥" }]);
    expect(invoked).toEqual([]);
  });

  it("a failing key read fails the run as transport_error", async () => {
    const host = { fetch: vi.fn<ModelHttpFetch>(), readSecret: () => Promise.reject("keyring locked") };
    const events = await collect(createModelRuntime(true, undefined, host).run(request(qwenPlus), new AbortController().signal));
    expect(events).toEqual([{ type: "failed", code: "transport_error", message: "模型网络请求失败" }]);
  });
});
