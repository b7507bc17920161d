// The product's AI service as tests need it: the grant route answers a
// grant of the scripted kind, and the relay route streams like a provider.
import type { FakeServer, ScriptedAnswer } from "./fakeServer";

export type GrantKind = "valid" | "expired" | "other-run" | "direct" | "foreign-endpoint" | "reversed";

export const grantsPath = "/v1/model-access/grants";
export const relayPath = "/v1/model-access/relay";
export const grantToken = "grant-token-0123456789abcdef";

export interface GrantOptions {
  kind?: GrantKind;
  /** The origin the grant's relay endpoint names. */
  serviceOrigin?: string;
  now?: () => Date;
}

/** Answers grant requests with a grant of the given kind for the run asked. */
export function serveGrants(server: FakeServer, options: GrantOptions = {}): void {
  server.standing(grantsPath, (request): ScriptedAnswer => {
    const asked = JSON.parse(request.body.toString("utf8") || "{}") as { runId?: string };
    const kind = options.kind ?? "valid";
    const now = (options.now ?? (() => new Date()))().getTime();
    const origin = options.serviceOrigin ?? "https://ai.quorvellin.app";
    const grant = {
      version: "1",
      grantId: "grant-1",
      runId: kind === "other-run" ? "another-run" : asked.runId,
      transport: kind === "direct" ? "direct_ephemeral" : "stateless_relay",
      providerId: "vendor",
      modelId: "edu-model",
      endpoint: kind === "foreign-endpoint" ? "https://open.bigmodel.cn/v1/model-access/relay" : `${origin}${relayPath}`,
      bearerToken: grantToken,
      issuedAt: new Date(now - 60_000).toISOString(),
      expiresAt: new Date(kind === "expired" ? now - 1 : kind === "reversed" ? now - 120_000 : now + 300_000).toISOString(),
      disclosure: { destinationLabel: "签约模型厂商", transitLabel: "流式中转", retentionLabel: "不留存" },
      extra: "ignored",
    };
    return { headers: { "content-type": "application/json" }, body: [JSON.stringify(grant)] };
  });
}
