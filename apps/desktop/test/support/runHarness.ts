// Shared harness for run tests: a scripted model registry that answers by
// run-id prefix (text, priced or unpriced usage, tool requests, failures, or
// holding until aborted) and a controller over the recording fake of the
// command wrappers, with the product state answered back by
// `load_product_state`. Other run, approval, result and automation tests
// reuse it.
import type { MemoryObservationRecord, ModelRequest, ModelStreamEvent } from "@quorvellin/contracts";
import { controllerFixture, plannerJson } from "../controller/controllerFixture";
import type { Fixture, FixtureOptions, PlannerAnswer } from "../controller/controllerFixture";
import { applyStartRule } from "../../src/controller/runs/execution";
import { submitPrompt } from "../../src/controller/requests/submission";

export type ScriptedEvent = ModelStreamEvent | "hold";
/** One model request's answer: its events, or a function of the request that gives them. */
export type Script = readonly ScriptedEvent[] | ((request: ModelRequest) => readonly ScriptedEvent[]);

export const text = (value: string): ModelStreamEvent => ({ type: "text_delta", text: value });
export const completed: ModelStreamEvent = { type: "completed" };
export const failed = (code: string, message = "模型服务暂时不可用"): ModelStreamEvent => ({ type: "failed", code, message });
/** Usage of one request; a null cost is unpriced. */
export const usage = (inputTokens: number, outputTokens: number, costCny: number | null): ModelStreamEvent => ({
  type: "usage",
  inputTokens,
  outputTokens,
  costCny,
  costStatus: costCny === null ? "pricing_unverified" : "calculated",
});
export const toolRequest = (toolName: string, args: Record<string, unknown>, toolCallId = `call-${toolName}`): ModelStreamEvent => ({
  type: "tool_request",
  toolCallId,
  toolName,
  arguments: args,
});
/** A whole answer: its text, then completed. */
export const answer = (value: string, ...before: ModelStreamEvent[]): ScriptedEvent[] => [...before, text(value), completed];

/**
 * A model registry whose answers are scripts by run-id prefix (the longest
 * matching prefix wins). A list of scripts is used one per request, the last
 * one repeating. "hold" waits until the request's signal is aborted and then
 * fails with "cancelled".
 */
export function scriptedModelRegistry(scripts: Record<string, Script | readonly Script[]>) {
  const requests: ModelRequest[] = [];
  const used = new Map<string, number>();
  const prefixes = Object.keys(scripts).sort((left, right) => right.length - left.length);
  const scriptFor = (request: ModelRequest): readonly ScriptedEvent[] => {
    const prefix = prefixes.find((candidate) => request.runId.startsWith(candidate));
    if (prefix === undefined) return [failed("http_404", `no script for ${request.runId}`)];
    const entry = scripts[prefix]!;
    const list = Array.isArray(entry) && (entry.length === 0 || typeof entry[0] === "function" || Array.isArray(entry[0]))
      ? (entry as readonly Script[])
      : [entry as Script];
    const index = used.get(prefix) ?? 0;
    used.set(prefix, index + 1);
    const script = list[Math.min(index, list.length - 1)]!;
    return typeof script === "function" ? script(request) : script;
  };
  return {
    requests,
    /** The run ids asked for, in order. */
    runIds: () => requests.map((request) => request.runId),
    run(request: ModelRequest, signal?: AbortSignal): AsyncIterable<ModelStreamEvent> {
      requests.push(request);
      const events = scriptFor(request);
      return (async function* (): AsyncGenerator<ModelStreamEvent> {
        for (const event of events) {
          if (event === "hold") {
            await new Promise<void>((resolve) => {
              if (signal?.aborted) resolve();
              signal?.addEventListener("abort", () => resolve(), { once: true });
            });
            yield failed("cancelled", "模型任务已取消");
            return;
          }
          yield event;
        }
      })();
    },
  };
}

export type ScriptedModelRegistry = ReturnType<typeof scriptedModelRegistry>;

export interface RunFixture extends Fixture {
  registry: ScriptedModelRegistry;
  /** The recorded calls of the named commands, in order. */
  commands(...names: string[]): { name: string; args: unknown }[];
  /** The name of every recorded call, without the ones named. */
  sequence(...without: string[]): string[];
}

export interface RunFixtureOptions extends FixtureOptions {
  /** Scripts of the model runs; the planner's answer is added under "run-planner-" unless given. */
  scripts?: Record<string, Script | readonly Script[]>;
  plannerAnswer?: PlannerAnswer;
}

/** A controller whose `load_product_state` answers its own product state unless the options say otherwise. */
export function runFixture(options: RunFixtureOptions = {}): RunFixture {
  const own: { fixture?: Fixture } = {};
  const fixtureCommands = {
    load_product_state: () => own.fixture?.context.store.getState().product ?? null,
    ...options.commands,
  };
  const fixture = controllerFixture({ ...options, commands: fixtureCommands });
  own.fixture = fixture;
  const registry = scriptedModelRegistry({
    "run-planner-": answer(plannerJson(options.plannerAnswer)),
    ...options.scripts,
  });
  fixture.context.modelRegistry = registry;
  const { calls } = fixture;
  return {
    ...fixture,
    registry,
    commands: (...names) => calls.filter((call) => names.includes(call.name)),
    sequence: (...without) => calls.map((call) => call.name).filter((name) => !without.includes(name)),
  };
}

/** Submits a request and runs what the start rule starts, to its end. */
export async function submitAndRun(fixture: RunFixture, prompt = "帮我理解二次函数的顶点"): Promise<void> {
  await submitPrompt(fixture.context, prompt);
  await applyStartRule(fixture.context);
}

/** The main run id of the prepared or last executed plan of a fixture. */
export function mainRunId(fixture: RunFixture): string {
  return fixture.registry.runIds().find((id) => /^run-(?!planner-)/.test(id)) ?? "";
}

/** Gives the current student one active, pending observation "memory-1" (or as `extra` says). */
export function addObservation(fixture: Fixture, extra: Partial<MemoryObservationRecord> = {}): void {
  const { workspace } = fixture.context.store.getState().product;
  fixture.context.dispatch({
    type: "memoryObservationUpserted",
    observation: {
      id: "memory-1",
      workspaceId: workspace.id,
      studentId: workspace.currentStudentId,
      statement: "喜欢用图形理解函数",
      sourceIds: ["e1"],
      status: "active",
      verificationStatus: "pending",
      observedAt: "2026-12-01T08:00:00.000Z",
      expiresAt: "2026-12-31T08:00:00.000Z",
      createdAt: "2026-12-01T08:00:00.000Z",
      updatedAt: "2026-12-01T08:00:00.000Z",
      ...extra,
    },
  });
}
