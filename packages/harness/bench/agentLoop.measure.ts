// The harness's own cost per pass of a full run: 7 passes with 6 tool rounds
// against an instant scripted router, a plan carrying 500 KB of evidence and
// 16 history entries of 16 KB results, against the floor of one
// JSON.stringify and JSON.parse of the same requests (goal: ratio ≤ 5).
import { it } from "vitest";
import type { ModelRequest, ModelStreamEvent } from "@quorvellin/contracts";
import { runAgentLoop } from "../src";
import { testPlan } from "../test/planFixture";

const model = {
  providerId: "bench",
  modelId: "bench-model",
  displayName: "Bench",
  connectionLabel: "Bench",
  protocol: "openai-compatible",
  endpoint: "https://127.0.0.1/v1",
  dataPolicy: { destinationLabel: "local", region: "local" },
  pricing: { status: "unverified" },
  capabilities: { text: true, image: false, tools: true, structuredOutput: true, streaming: true },
  validationStatus: "mock",
};

const plan = testPlan({
  runId: "run-bench",
  allowedTools: ["workspace.search"],
  evidenceFragments: Array.from({ length: 10 }, (_, index) => ({
    sourceId: `evidence-${index}`,
    content: "二次函数的单调性与顶点。".repeat(4267).slice(0, 51200),
  })),
});

// 16 tool requests over passes 0 to 5, then the answer in pass 6.
const toolsPerPass = [3, 3, 3, 3, 2, 2];
let nextId = 0;
function passEvents(pass: number): ModelStreamEvent[] {
  const count = toolsPerPass[pass] ?? 0;
  const requests = Array.from({ length: count }, (): ModelStreamEvent => ({
    type: "tool_request",
    toolCallId: `call-${(nextId += 1)}`,
    toolName: "workspace.search",
    arguments: { query: "单调性" },
  }));
  return count === 0 ? [{ type: "text_delta", text: "答案" }, { type: "completed" }] : [...requests, { type: "completed" }];
}

const result = { hits: "x".repeat(16 * 1024 - 12) };

async function oneRun(requests: ModelRequest[]): Promise<void> {
  let pass = 0;
  const router = {
    async *run(request: ModelRequest) {
      requests.push(request);
      yield* passEvents(pass++);
    },
  };
  const signal = new AbortController().signal;
  for await (const event of runAgentLoop(plan, model, 0.2, router, signal, undefined, async () => result)) {
    if (event.type === "failed") throw new Error(event.message);
  }
}

function median(samples: number[]): number {
  const sorted = [...samples].sort((left, right) => left - right);
  return sorted[Math.floor(sorted.length / 2)] ?? 0;
}

it("a 7-pass run with 6 tool rounds against one stringify and parse of its requests", async () => {
  const harness: number[] = [];
  const floor: number[] = [];
  for (let round = 0; round < 13; round += 1) {
    const requests: ModelRequest[] = [];
    const start = performance.now();
    await oneRun(requests);
    const middle = performance.now();
    for (const request of requests) JSON.parse(JSON.stringify(request));
    const end = performance.now();
    if (requests.length !== 7) throw new Error(`expected 7 requests, made ${requests.length}`);
    if (round >= 3) {
      harness.push((middle - start) / 7);
      floor.push((end - middle) / 7);
    }
  }
  const subject = median(harness);
  const baseline = median(floor);
  const ratio = subject / baseline;
  console.log(
    `agent loop per pass: ${subject.toFixed(3)} ms against ${baseline.toFixed(3)} ms, ratio ${ratio.toFixed(2)} (goal ≤ 5: ${ratio <= 5 ? "met" : "MISSED"})`,
  );
});
