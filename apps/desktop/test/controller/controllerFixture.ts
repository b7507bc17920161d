// A controller context over a recording fake of the command wrappers and a
// scripted model registry: flows run as they do in the page, without React.
import type { ModelRequest, ModelStreamEvent } from "@quorvellin/contracts";
import { createNativeCommands } from "../../src/infrastructure/nativeCommands";
import type { BackEnd } from "../../src/infrastructure/nativeCommands";
import type { WorkspaceLocationStatus } from "../../src/infrastructure/nativeCommandTypes";
import { createControllerContext } from "../../src/controller/createControllerContext";
import type { ControllerContext } from "../../src/controller/context";
import { memoryStorage } from "../support/controllerFake";
import { submissionServices } from "../../src/controller/requests/submissionServices";
import type { SubmissionServices } from "../../src/controller/context";
import { platformModelConnection } from "../../src/model/platform";
import { patchSlice } from "../../src/store/store";

export interface PlannerAnswer {
  skillId?: string;
  contextKind?: string;
  taskSummary?: string;
  complexity?: "quick" | "multi_step";
}

export function plannerJson(answer: PlannerAnswer = {}): string {
  return JSON.stringify({
    skillId: answer.skillId ?? "immediate-learning",
    contextKind: answer.contextKind ?? "student-education",
    taskSummary: answer.taskSummary ?? "理解二次函数的顶点",
    subject: "数学",
    knowledgePoint: "二次函数",
    complexity: answer.complexity ?? "quick",
  });
}

/** Answers by run-id prefix; "hold" waits until the run's signal is aborted. */
export type ScriptedAnswer = string | "hold";

export function scriptedRegistry(answers: (request: ModelRequest) => ScriptedAnswer) {
  const requests: ModelRequest[] = [];
  return {
    requests,
    run(request: ModelRequest, signal?: AbortSignal): AsyncIterable<ModelStreamEvent> {
      requests.push(request);
      const answer = answers(request);
      return (async function* (): AsyncGenerator<ModelStreamEvent> {
        if (answer === "hold") {
          await new Promise<void>((resolve) => signal?.addEventListener("abort", () => resolve(), { once: true }));
          yield { type: "failed", code: "cancelled", message: "模型任务已取消" };
          return;
        }
        yield { type: "text_delta", text: answer };
        yield { type: "completed" };
      })();
    },
  };
}

export const usableLocation: WorkspaceLocationStatus = {
  configured: true,
  available: true,
  rootPath: "/home/family/澄栎学习空间",
  recommendedRoot: "/home/family/澄栎学习空间",
  recommendationReason: "",
};

export interface FixtureOptions {
  shell?: boolean;
  consent?: boolean;
  /** Answers of back-end commands by name; a function may throw or reject. */
  commands?: Record<string, (args: unknown) => unknown>;
  planner?: (request: ModelRequest) => ScriptedAnswer;
  services?: Partial<SubmissionServices>;
  location?: WorkspaceLocationStatus | null;
}

export interface Fixture {
  context: ControllerContext;
  calls: { name: string; args: unknown }[];
  model: ReturnType<typeof scriptedRegistry>;
  storage: ReturnType<typeof memoryStorage>;
  /** Runs what was put off to the next turn, and what that put off, until none is left. */
  flushTurns(): Promise<void>;
}

export function controllerFixture(options: FixtureOptions = {}): Fixture {
  const calls: { name: string; args: unknown }[] = [];
  const answers = options.commands ?? {};
  const invoke = async (name: string, args?: unknown) => {
    calls.push({ name, args });
    const answer = answers[name];
    return answer === undefined ? null : answer(args);
  };
  const shell = options.shell ?? true;
  const backEnd: BackEnd = {
    shell,
    commands: createNativeCommands(invoke as never),
    listen: () => Promise.resolve(() => undefined),
    onConnectionLost: () => () => undefined,
  };
  const storage = memoryStorage();
  if (options.consent ?? true) storage.setItem("quorvellin:cloud-ai-consent-v1", "accepted");
  const model = scriptedRegistry(options.planner ?? (() => plannerJson()));
  const turns: (() => void)[] = [];
  let clock = Date.parse("2026-12-14T08:00:00.000Z");
  let ids = 0;
  const context = createControllerContext(backEnd, globalThis, storage, {
    modelRegistry: model,
    now: () => (clock += 1000),
    uuid: () => `00000000-0000-4000-8000-${String((ids += 1)).padStart(12, "0")}`,
    nextTurn: (task) => void turns.push(task),
    services: { ...submissionServices(platformModelConnection), ...options.services },
  });
  patchSlice(context.store, "persistence", { loaded: true });
  patchSlice(context.store, "workspace", { location: options.location === undefined ? usableLocation : options.location });
  return {
    context,
    calls,
    model,
    storage,
    async flushTurns() {
      while (turns.length > 0) {
        await turns.shift()!();
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
    },
  };
}

export const plannerCalls = (fixture: Fixture) =>
  fixture.model.requests.filter((request) => request.runId.startsWith("run-planner-"));
