// Executing a run whose answer streams as 5,000 text deltas, from the start
// to the closed run (verification and completion included, the back end a
// recording fake), against the agent loop alone consuming the same stream.
// The same is measured with the answer in one delta, so the figure of the
// stream itself shows apart from the fixed cost of checking and completing
// the answer. Prints the fastest rounds (the machine is shared) and the
// ratios as figures: a few milliseconds in all, too little for a goal.
import { runAgentLoop } from "@quorvellin/harness";
import type { ModelRequest } from "@quorvellin/contracts";
import { it } from "vitest";
import { executeRun } from "../apps/desktop/src/controller/runs/execution";
import { submitPrompt } from "../apps/desktop/src/controller/requests/submission";
import { patchSlice, setSlice } from "../apps/desktop/src/store/store";
import { immediate } from "../apps/desktop/test/support/resultFixtures";
import { answer, completed, runFixture, text } from "../apps/desktop/test/support/runHarness";

const deltas = 5_000;
const rounds = 31;

/** The answer of the run cut into `pieces` deltas. */
function stream(pieces: number) {
  return (request: ModelRequest) => {
    const body = JSON.stringify(
      immediate({ sourceIds: [`note-${request.runId}`], explanation: { method: "类比", content: "先配方，再读出顶点。".repeat(500) } }),
    );
    const size = Math.ceil(body.length / pieces);
    return [...Array.from({ length: pieces }, (_, n) => text(body.slice(n * size, (n + 1) * size))), completed];
  };
}

async function measure(pieces: number): Promise<{ run: number; loop: number }> {
  const fixture = runFixture({
    scripts: { "run-": stream(pieces), "review-": answer(JSON.stringify({ decision: "confirmed", findings: ["结论正确"] })) },
  });
  const { context } = fixture;
  // "ask" leaves the artifact to the family, so completion makes no proposal here.
  patchSlice(context.store, "preferences", { permissionMode: "ask" });
  await submitPrompt(context, "帮我理解二次函数的顶点");
  const prepared = context.store.getState().request.preparedRun;
  const product = context.store.getState().product;

  let run = Number.POSITIVE_INFINITY;
  for (let round = 0; round < rounds; round += 1) {
    setSlice(context.store, "product", product);
    patchSlice(context.store, "request", { preparedRun: prepared });
    const began = performance.now();
    await executeRun(context);
    run = Math.min(run, performance.now() - began);
    if (context.store.getState().runStatus !== "completed") throw new Error(`run ended ${context.store.getState().runStatus}`);
  }

  let loop = Number.POSITIVE_INFINITY;
  for (let round = 0; round < rounds; round += 1) {
    const began = performance.now();
    for await (const event of runAgentLoop(prepared.plan, context.services.activeModel, 0.2, fixture.registry, new AbortController().signal, undefined, async () => null)) {
      if (event.type === "failed") throw new Error(event.message);
    }
    loop = Math.min(loop, performance.now() - began);
  }
  return { run, loop };
}

it("measures executeRun on a long streamed answer", { timeout: 600_000 }, async () => {
  const single = await measure(1);
  const streamed = await measure(deltas);
  const streamRatio = (streamed.run - single.run) / (streamed.loop - single.loop);
  console.log(
    [
      `stream: ${deltas} text deltas (fastest of ${rounds} rounds)`,
      `executeRun start → closed run: ${streamed.run.toFixed(2)} ms; runAgentLoop alone: ${streamed.loop.toFixed(2)} ms`,
      `ratio ${(streamed.run / streamed.loop).toFixed(2)}×`,
      `the same answer in one delta: executeRun ${single.run.toFixed(2)} ms, runAgentLoop ${single.loop.toFixed(2)} ms`,
      `the stream's own cost, executeRun against runAgentLoop: ratio ${streamRatio.toFixed(2)}×`,
    ].join("\n"),
  );
});
