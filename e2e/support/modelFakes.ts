// The outside services of a model run on 127.0.0.1 over TLS from a test CA:
// the model provider (the catalogue's hosts) and the AI service, with the
// headless host's connections routed to them, and the runtime driven from
// this process through the host's bridge, as the page drives it.
import { serveGrants } from "../../tools/fakes/aiService";
import { startFakeServer } from "../../tools/fakes/fakeServer";
import type { FakeServer, ScriptedAnswer } from "../../tools/fakes/fakeServer";
import { sseEvents, streamHeaders } from "../../tools/fakes/sse";
import { connectTo, createTestCa, fakedHosts } from "../../tools/fakes/testCa";
import { startWeixinFake, weixinFakeHosts } from "../../tools/fakes/weixin";
import type { WeixinFake } from "../../tools/fakes/weixin";
import type { TestCa } from "../../tools/fakes/testCa";
import { createHeadlessBridge } from "../../apps/desktop/src/infrastructure/bridge";
import type { Bridge } from "../../apps/desktop/src/infrastructure/bridge";
import { createNativeCommands } from "../../apps/desktop/src/infrastructure/nativeCommands";
import { createShellFetch } from "../../apps/desktop/src/infrastructure/shellHttp";
import { createModelRuntime } from "../../apps/desktop/src/model/runtime";
import type { RunningHost } from "./headlessHost";

export const providerHosts = ["dashscope.aliyuncs.com", "open.bigmodel.cn"];

/** The host outside skill documents are downloaded from (a GitHub file page is rewritten to it). */
export const skillSourceHosts = ["raw.githubusercontent.com"];

/** The planner's answer that sends a request to the immediate-learning skill. */
export const immediatePlanner = {
  skillId: "immediate-learning",
  contextKind: "student-education",
  taskSummary: "理解二次函数的顶点",
  subject: "数学",
  knowledgePoint: "二次函数",
  complexity: "quick",
};

/** The run id a main run's request names in its note source (the id an answer's `sourceIds` cite). */
export const mainRunOf = (body: string) => /note-(run-[0-9a-f-]{36})/.exec(body)?.[1] ?? "";

/**
 * Whether a relay request's run id is the run of a family's request: not its
 * planning, and not the stage review that a page opened after finished runs
 * starts by itself, whose request may reach the relay at any moment.
 */
export const isRequestRun = (runId: string) => /^run-(?!planner-|stage-review-)/.test(runId);

/** A streamed model answer of these chunks, ended by [DONE]. */
export const stream = (...values: unknown[]): ScriptedAnswer => ({ headers: streamHeaders, body: [sseEvents([...values, "[DONE]"])] });

export interface ModelFakes {
  ca: TestCa;
  provider: FakeServer;
  service: FakeServer;
  /** The WeChat bot service and media CDN, when asked for. */
  weixin: WeixinFake | undefined;
  /** The host of outside skill documents, when asked for. */
  skillSource: FakeServer | undefined;
  /** The variables that route the host's connections to the fakes. */
  env: Record<string, string>;
  close(): Promise<void>;
}

export async function startModelFakes({ weixin: withWeixin = false, skillSource: withSkillSource = false } = {}): Promise<ModelFakes> {
  const ca = createTestCa([
    ...fakedHosts,
    ...(withWeixin ? weixinFakeHosts : []),
    ...(withSkillSource ? skillSourceHosts : []),
  ]);
  const provider = await startFakeServer(ca.server);
  const service = await startFakeServer(ca.server);
  const weixin = withWeixin ? await startWeixinFake(ca.server) : undefined;
  const skillSource = withSkillSource ? await startFakeServer(ca.server) : undefined;
  serveGrants(service);
  const routes = [connectTo(providerHosts, provider.port), connectTo(["ai.quorvellin.app"], service.port)];
  if (weixin !== undefined) routes.push(connectTo(weixinFakeHosts, weixin.server.port));
  if (skillSource !== undefined) routes.push(connectTo(skillSourceHosts, skillSource.port));
  return {
    ca,
    provider,
    service,
    weixin,
    skillSource,
    env: {
      QUORVELLIN_VALIDATION_HTTP_CONNECT_TO: routes.join(","),
      QUORVELLIN_VALIDATION_HTTP_CA_FILE: ca.caFile,
    },
    async close() {
      await Promise.all([provider.close(), service.close(), weixin?.close(), skillSource?.close()]);
      ca.remove();
    },
  };
}

export function hostBridge(host: RunningHost): Bridge {
  return createHeadlessBridge({ origin: host.origin, token: host.token });
}

/**
 * The runtime as it runs inside the shell: the shell's fetch and the secret
 * store over the host's bridge. Bodies are read with one `http.read` each, as
 * in the window, or with `streamed` as the headless host's page reads them.
 */
export function shellRuntime(host: RunningHost, { streamed = false } = {}) {
  const bridge = hostBridge(host);
  const commands = createNativeCommands((name, args) => bridge.invoke(name, args));
  const invoke = (name: string, args?: Record<string, unknown>) => bridge.invoke(name, args);
  return createModelRuntime(true, undefined, {
    fetch: streamed ? createShellFetch(invoke, bridge.readHttpBody?.bind(bridge), bridge.streamHttpBody?.bind(bridge)) : createShellFetch(invoke),
    readSecret: (key) => commands.secretStore.read(key),
  });
}
