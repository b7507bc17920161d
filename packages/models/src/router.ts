// One router per runtime: it hands each request to the adapter of the
// provider its connection names and never substitutes another model.
import { modelRequestSchema } from "@quorvellin/contracts";
import type { ModelConnection, ModelRequest, ModelStreamEvent } from "@quorvellin/contracts";
import type { ModelAdapter } from "./adapter";
import { CodedError, modelFailures } from "./failures";

export class ModelRouterError extends CodedError {
  constructor(code: string, message: string) {
    super("ModelRouterError", code, message);
  }
}

type UsageEvent = Extract<ModelStreamEvent, { type: "usage" }>;

export interface ModelProbeResult {
  status: "connected" | "failed" | "cancelled";
  code?: string;
  message: string;
  usage?: UsageEvent;
}

const probeInstructions = [
  "这是模型连接测试，不是教育任务。",
  "不得请求工具，不得引用任何用户、学生或工作区资料。",
  '仅输出 JSON 对象：{"ok":true}。',
].join("\n");

export class ModelRouter {
  private readonly adapters = new Map<string, ModelAdapter>();

  register(adapter: ModelAdapter): void {
    if (this.adapters.has(adapter.providerId)) {
      throw new ModelRouterError("duplicate_provider", `Model provider already registered: ${adapter.providerId}`);
    }
    this.adapters.set(adapter.providerId, adapter);
  }

  registeredProviders(): string[] {
    return [...this.adapters.keys()];
  }

  async *run(request: unknown, signal: AbortSignal): AsyncGenerator<ModelStreamEvent> {
    const parsed = modelRequestSchema.safeParse(request);
    if (!parsed.success) {
      yield { type: "failed", ...modelFailures.invalidRequest };
      return;
    }
    const connection = parsed.data.model;
    const adapter = this.adapters.get(connection.providerId);
    if (adapter === undefined || !adapter.supports(connection)) {
      yield {
        type: "failed",
        code: "adapter_unavailable",
        message: `所选模型 ${connection.displayName} 当前不可用，系统不会静默切换模型`,
      };
      return;
    }
    yield* adapter.run(parsed.data, signal);
  }

  async probe(connection: ModelConnection, signal: AbortSignal): Promise<ModelProbeResult> {
    const request: ModelRequest = {
      runId: "connection-probe",
      model: { ...connection, inferencePolicy: { thinking: "disabled" } },
      systemInstructions: probeInstructions,
      userContent: "返回固定的连接测试 JSON。",
      maxCostCny: 0.1,
    };
    let sawText = false;
    let completed = false;
    let usage: UsageEvent | undefined;
    for await (const event of this.run(request, signal)) {
      if (event.type === "text_delta" && event.text.trim() !== "") sawText = true;
      else if (event.type === "usage") usage = event;
      else if (event.type === "completed") completed = true;
      else if (event.type === "failed") {
        return {
          status: event.code === "cancelled" ? "cancelled" : "failed",
          code: event.code,
          message: event.message,
          ...(usage === undefined ? {} : { usage }),
        };
      }
    }
    if (!completed || !sawText) {
      return {
        status: "failed",
        code: "empty_probe_response",
        message: "模型连接成功，但未返回可验证内容",
        ...(usage === undefined ? {} : { usage }),
      };
    }
    return { status: "connected", message: "连接正常；测试请求未包含学生资料或工作区文件", ...(usage === undefined ? {} : { usage }) };
  }
}
