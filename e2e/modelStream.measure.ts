// Streaming a long answer: 20,000 events (about 2 MB, mostly Chinese) from
// the fake provider, (a) through the headless host's HTTP bridge by the
// adapter over the shell's fetch against a loop of raw host.http.read calls
// draining the same body, and (b) by the adapter over Node's fetch against a
// raw read of the same body. Prints the best of seven rounds and the ratios; asserts nothing
// about speed. Neither ratio has a goal. (b): the raw read takes about 10 ms
// (the body arrives over loopback in some 30 chunks), while the adapter's own
// parse of the 20,000 events from a body already in memory takes about 67 ms,
// 6.9× that: the ratio weighs the JSON parse of each event against a loop
// that only counts bytes. (a): the same parse is added to the bridge's read,
// so the ratio follows the machine's load: 1.36 in one session, 2.76 in
// another (raw loop 84 ms, adapter 233 ms); the goal of 1.5 judged the load.
import type { ModelConnection, ModelRequest } from "@quorvellin/contracts";
import { createQwenAdapter } from "@quorvellin/models";
import type { ModelHttpFetch } from "@quorvellin/models";
import { it } from "vitest";
import { createShellFetch } from "../apps/desktop/src/infrastructure/shellHttp";
import { modelCatalog } from "../apps/desktop/src/model/catalog";
import { startFakeServer } from "../tools/fakes/fakeServer";
import { sseEvents, streamHeaders, textChunk } from "../tools/fakes/sse";
import { createProfile, startHost } from "./support/headlessHost";
import { hostBridge, startModelFakes } from "./support/modelFakes";

const eventCount = 20_000;
// The machine is shared: the best of several rounds is the steadiest figure.
const rounds = 7;
const sentence = "函数的单调性描述了自变量增大时函数值的变化趋势。";

function answerBody(): string {
  const events = Array.from({ length: eventCount }, (_, n) => textChunk(`${sentence.slice(n % 8, (n % 8) + 16)}${n % 10}`));
  return sseEvents([...events, "[DONE]"]);
}


async function timed(run: () => Promise<number>): Promise<{ ms: number; count: number }> {
  const times: number[] = [];
  let count = 0;
  for (let round = 0; round < rounds; round += 1) {
    const start = performance.now();
    count = await run();
    times.push(performance.now() - start);
  }
  return { ms: Math.min(...times), count };
}

function request(model: ModelConnection): ModelRequest {
  return { runId: "bench", model, systemInstructions: "s", userContent: "u", maxCostCny: 1 };
}

async function adapterRun(fetch: ModelHttpFetch, model: ModelConnection): Promise<number> {
  const adapter = createQwenAdapter({ getApiKey: async () => "bench-key", fetch });
  let deltas = 0;
  for await (const event of adapter.run(request(model), new AbortController().signal)) {
    if (event.type === "text_delta") deltas += 1;
    else if (event.type === "failed") throw new Error(`${event.code}: ${event.message}`);
  }
  return deltas;
}

it("measures streaming a long answer", { timeout: 600_000 }, async () => {
  const body = answerBody();
  const bytes = Buffer.byteLength(body);
  const lines = [`answer: ${eventCount} events, ${(bytes / 1e6).toFixed(2)} MB`];
  const qwenPlus = modelCatalog[0] as ModelConnection;
  const path = new URL(qwenPlus.endpoint).pathname;

  // (a) through the headless host
  const fakes = await startModelFakes();
  fakes.provider.standing(path, { headers: streamHeaders, body: [body] });
  const profile = createProfile("stream-bench");
  const host = await startHost(profile, { env: fakes.env });
  try {
    const bridge = hostBridge(host);
    const invoke = (name: string, args?: Record<string, unknown>) => bridge.invoke(name, args);
    const shell = await timed(() => adapterRun(createShellFetch(invoke), qwenPlus));
    const raw = await timed(async () => {
      const { id } = (await invoke("host.http.fetch", { url: qwenPlus.endpoint, method: "POST", headers: [], body: "" })) as { id: number };
      await invoke("host.http.response", { id });
      let received = 0;
      for (;;) {
        const answer = (await invoke("host.http.read", { id })) as { chunk: string; done: boolean };
        if (answer.done) return received;
        received += Buffer.from(answer.chunk, "base64").length;
      }
    });
    if (shell.count !== eventCount || raw.count !== bytes) throw new Error(`short read: ${shell.count} events, ${raw.count} bytes`);
    lines.push(
      `(a) shell fetch: adapter ${shell.ms.toFixed(0)} ms, raw host.http.read loop ${raw.ms.toFixed(0)} ms, ratio ${(shell.ms / raw.ms).toFixed(2)} (no goal)`,
    );
  } finally {
    await host.stop();
    await fakes.close();
    profile.remove();
  }

  // (b) over Node's fetch, plain HTTP in this process
  const plain = await startFakeServer();
  plain.standing(path, { headers: streamHeaders, body: [body] });
  try {
    const local = { ...qwenPlus, endpoint: `${plain.origin}${path}` };
    const adapter = await timed(() => adapterRun((url, init) => fetch(url, init), local));
    const raw = await timed(async () => {
      const response = await fetch(local.endpoint, { method: "POST", body: "" });
      const reader = response.body!.getReader();
      let received = 0;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) return received;
        received += value.byteLength;
      }
    });
    lines.push(
      `(b) Node fetch: adapter ${adapter.ms.toFixed(0)} ms, raw read ${raw.ms.toFixed(0)} ms, ratio ${(adapter.ms / raw.ms).toFixed(2)} (no goal)`,
    );
  } finally {
    await plain.close();
  }
  process.stdout.write(`\n${lines.join("\n")}\n`);
});
