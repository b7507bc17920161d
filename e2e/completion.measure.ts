// Completing a result on a large family state against the headless host, from the verified answer to the
// closed run (the fresh load, the completed state persisted whole, the run
// closed), against the same back-end calls made bare in the same run.
// Prints the fastest rounds and the ratio; asserts nothing about speed.
import { existsSync } from "node:fs";
import { afterAll, describe, it } from "vitest";
import { createInitialLocalState } from "@quorvellin/domain";
import type { ProductState } from "@quorvellin/domain";
import { createControllerContext } from "../apps/desktop/src/controller/createControllerContext";
import { createExecution } from "../apps/desktop/src/controller/runs/runLedger";
import { completeResult } from "../apps/desktop/src/controller/runs/verification";
import { submitPrompt } from "../apps/desktop/src/controller/requests/submission";
import { createNativeCommands } from "../apps/desktop/src/infrastructure/nativeCommands";
import type { BackEnd } from "../apps/desktop/src/infrastructure/nativeCommands";
import { patchSlice, setSlice } from "../apps/desktop/src/store/store";
import { immediate, artifact as artifactRecord } from "../apps/desktop/test/support/resultFixtures";
import { memoryStorage } from "../apps/desktop/test/support/controllerFake";
import { answer, scriptedModelRegistry } from "../apps/desktop/test/support/runHarness";
import { plannerJson } from "../apps/desktop/test/controller/controllerFixture";
import { hostBridge } from "./support/modelFakes";
import { createProfile, programPath, startHost } from "./support/headlessHost";

// 10,000 messages and 500 artifacts is the size to reach (MESSAGES=10000
// ARTIFACTS=500); this host's first persist of that state from Node still ends
// in "fetch failed", so the default is half of it.
const messageCount = Number(process.env.MESSAGES ?? 5_000);
const artifactCount = Number(process.env.ARTIFACTS ?? 250);
const rounds = 9;
const at = "2026-07-14T08:00:00.000Z";

function largeState(): ProductState {
  const base = createInitialLocalState(at);
  const conversation = base.conversations[0]!;
  const { id: workspaceId, currentStudentId: studentId } = base.workspace;
  const taskId = "task-bench";
  const task = { id: taskId, workspaceId, studentId, title: "二次函数", status: "completed" as const, skillId: "immediate-learning", createdAt: at, updatedAt: at };
  const messages = Array.from({ length: messageCount }, (_, n) => ({
    id: `message-bench-${n}`,
    conversationId: conversation.id,
    workspaceId,
    studentId,
    role: n % 2 === 0 ? ("user" as const) : ("assistant" as const),
    kind: "message" as const,
    content: `第 ${n} 条：函数的单调性描述了自变量增大时函数值的变化趋势。`.repeat(4),
    sourceIds: [],
    taskId,
    createdAt: new Date(Date.parse(at) + n * 1000).toISOString(),
  }));
  const artifacts = Array.from({ length: artifactCount }, (_, n) =>
    artifactRecord({ id: `artifact-bench-${n}`, workspaceId, studentId, taskId, status: "accepted" }),
  );
  return { ...base, tasks: [task], messages, artifacts } as ProductState;
}

describe.skipIf(!existsSync(programPath))("completion on a large state", () => {
  const profile = createProfile("completion-measure");
  afterAll(() => profile.remove());

  it("measures completing a result against the bare back-end calls", { timeout: 600_000 }, async () => {
    const host = await startHost(profile);
    try {
      const bridge = hostBridge(host);
      const backEnd: BackEnd = {
        shell: true,
        commands: createNativeCommands((name, args) => bridge.invoke(name, args)),
        listen: () => Promise.resolve(() => undefined),
        onConnectionLost: () => () => undefined,
      };
      const registry = scriptedModelRegistry({ "run-planner-": answer(plannerJson()) });
      const context = createControllerContext(backEnd, globalThis, memoryStorage(), { modelRegistry: registry });
      const large = largeState();
      await backEnd.commands.persistProductState(large);
      setSlice(context.store, "product", large);
      patchSlice(context.store, "persistence", { loaded: true });
      patchSlice(context.store, "preferences", { cloudConsentAccepted: true, permissionMode: "ask" });
      await submitPrompt(context, "帮我理解二次函数的顶点");
      const { plan, taskId } = context.store.getState().request.preparedRun;
      const product = context.store.getState().product;
      await backEnd.commands.persistProductState(product);
      const output = JSON.stringify(immediate({ sourceIds: [`note-${plan!.runId}`] }));

      let completion = Number.POSITIVE_INFINITY;
      let bare = Number.POSITIVE_INFINITY;
      for (let round = 0; round < rounds; round += 1) {
        const runPlan = { ...plan!, runId: `${plan!.runId}-${round}` };
        const start = { runId: runPlan.runId, workspaceId: runPlan.scope.workspaceId, studentId: runPlan.scope.studentId, skillId: runPlan.skillId, providerId: "platform", modelId: "edu-model", attempt: 1, startedAt: at };
        await backEnd.commands.startModelRun(start);
        setSlice(context.store, "product", product);
        const execution = { ...createExecution(runPlan, taskId!, 1, new AbortController().signal), started: true };
        let began = performance.now();
        await completeResult(context, execution, output, false);
        completion = Math.min(completion, performance.now() - began);

        await backEnd.commands.startModelRun({ ...start, runId: `${start.runId}-bare` });
        began = performance.now();
        await backEnd.commands.loadProductState();
        await backEnd.commands.loadProductState();
        await backEnd.commands.persistProductState(context.store.getState().product);
        await backEnd.commands.finishModelRun({ runId: `${start.runId}-bare`, status: "completed", outputText: output, finishedAt: at });
        bare = Math.min(bare, performance.now() - began);
      }
      console.log(
        [
          `state: ${messageCount} messages, ${artifactCount} artifacts (fastest of ${rounds} rounds)`,
          `completeResult verified answer → closed run: ${completion.toFixed(1)} ms`,
          `bare: two load_product_state, one persist_product_state, finish_model_run: ${bare.toFixed(1)} ms`,
          `ratio ${(completion / bare).toFixed(2)}× (goal ≤ 1.5×)`,
        ].join("\n"),
      );
    } finally {
      await host.stop();
    }
  });
});
