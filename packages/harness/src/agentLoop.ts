// One skill plan carried out against one model: each pass sends the plan and
// the tool history, buffers what the model streams, runs the requested tools
// one at a time and folds in the family's steering. The caller sees one
// ordered stream that ends with exactly one `completed` or `failed` event;
// text of a pass reaches it only when that pass is the answer.
import { parse, skillPlanSchema } from "@quorvellin/contracts";
import type { ModelRequest, ModelStreamEvent, SkillPlan, ToolHistoryEntry } from "@quorvellin/contracts";
import { buildModelRequest } from "./modelRequest";
import { applySteering, normalizeSteeringMessages } from "./steering";
import type { SteeringMessage } from "./steering";
import { planAfterToolResult } from "./toolPlanUpdates";
import { reportDenial, ToolBrokerError } from "./toolBroker";
import type { DenialHook, ToolCall } from "./toolBroker";

/** What the loop needs of the model router: one streamed run per request. */
export interface ModelStreamRouter {
  run(request: ModelRequest, signal: AbortSignal): AsyncIterable<ModelStreamEvent>;
}

/** Builds one pass's model request; `buildModelRequest` unless a test or benchmark gives another. */
export type ModelRequestBuilder = (
  plan: unknown,
  model: unknown,
  maxCostCny: number,
  toolHistory: readonly ToolHistoryEntry[],
) => ModelRequest;

export type ToolExecutor = (call: ToolCall, signal: AbortSignal) => Promise<unknown>;

export interface SteeringHooks {
  drainSteering?: () => SteeringMessage[] | Promise<SteeringMessage[]>;
  onSteeringApplied?: (messages: SteeringMessage[]) => unknown;
}

type ToolRequestEvent = Extract<ModelStreamEvent, { type: "tool_request" }>;
type FailedEvent = Extract<ModelStreamEvent, { type: "failed" }>;

const lastPass = 6;
const toolResultLimit = 262144;
const toolHistoryLimit = 16;

const failed = (code: string, message: string): FailedEvent => ({ type: "failed", code, message });
const cutOffStream = () => failed("transport_error", "模型网络请求失败");

export function toolSlug(toolName: string): string {
  const slug = toolName
    .replace(/[^A-Za-z0-9]+/g, "_")
    .replace(/^_+|_+$/g, "")
    .toLowerCase();
  return slug === "" ? "unknown" : slug;
}

function undeclaredDenial(plan: SkillPlan, request: ToolRequestEvent) {
  return {
    workspaceId: plan.scope.workspaceId,
    studentId: plan.scope.studentId,
    runId: plan.runId,
    toolCallId: request.toolCallId,
    toolName: request.toolName,
    risk: "external" as const,
    reason: "skill_tool_denied" as const,
  };
}

/** Compact JSON of a tool result, or undefined when it has none. */
function resultText(value: unknown): string | undefined {
  try {
    return JSON.stringify(value) as string | undefined;
  } catch {
    return undefined;
  }
}

/**
 * The single-pass form for a model without tools: events pass on as they
 * arrive; a declared tool's request is passed on unexecuted.
 */
export async function* runPlanWithoutTools(
  plan: unknown,
  model: unknown,
  maxCostCny: number,
  router: ModelStreamRouter,
  signal: AbortSignal,
  onDenied?: DenialHook,
  buildRequest: ModelRequestBuilder = buildModelRequest,
): AsyncGenerator<ModelStreamEvent> {
  const current = parse(skillPlanSchema, plan);
  // Nothing here runs a tool, so none is offered: a model that asked for one
  // would wait for a result that never comes.
  const request = buildRequest({ ...current, allowedTools: [] }, model, maxCostCny, []);
  for await (const event of router.run(request, signal)) {
    if (event.type === "tool_request" && !(current.allowedTools as string[]).includes(event.toolName)) {
      await reportDenial(onDenied, undeclaredDenial(current, event));
      yield failed("skill_tool_denied", `Skill ${current.skillId} 未声明工具 ${event.toolName}，请求已拒绝`);
      return;
    }
    yield event;
    if (event.type === "completed" || event.type === "failed") return;
  }
  yield cutOffStream();
}

/** The full loop: at most 7 requests, tools in at most 6 of them. Without an executor, the single-pass form. */
export async function* runAgentLoop(
  plan: unknown,
  model: unknown,
  maxCostCny: number,
  router: ModelStreamRouter,
  signal: AbortSignal,
  onDenied?: DenialHook,
  executeTool?: ToolExecutor,
  onPlanChanged?: (plan: SkillPlan) => unknown,
  steering?: SteeringHooks,
  buildRequest: ModelRequestBuilder = buildModelRequest,
): AsyncGenerator<ModelStreamEvent> {
  if (executeTool === undefined) {
    yield* runPlanWithoutTools(plan, model, maxCostCny, router, signal, onDenied, buildRequest);
    return;
  }
  let current = parse(skillPlanSchema, plan);
  const history: ToolHistoryEntry[] = [];
  const seenIds = new Set<string>();
  const changePlan = (next: SkillPlan) => {
    current = next;
    onPlanChanged?.(next);
  };
  const takeSteering = async (): Promise<number> => {
    if (steering?.drainSteering === undefined) return 0;
    const messages = normalizeSteeringMessages(await steering.drainSteering());
    if (messages.length === 0) return 0;
    changePlan(applySteering(current, messages));
    try {
      await steering.onSteeringApplied?.(messages);
    } catch {
      // The plan already carries the messages; telling the page is best effort.
    }
    return messages.length;
  };

  for (let pass = 0; pass <= lastPass; pass += 1) {
    await takeSteering();
    const request = buildRequest(current, model, maxCostCny, history);
    const texts: ModelStreamEvent[] = [];
    const toolRequests: ToolRequestEvent[] = [];
    let ended = false;
    for await (const event of router.run(request, signal)) {
      if (event.type === "text_delta") texts.push(event);
      else if (event.type === "tool_request") toolRequests.push(event);
      else if (event.type === "completed") {
        ended = true;
        break;
      } else {
        yield event;
        if (event.type === "failed") return;
      }
    }
    if (!ended) {
      yield cutOffStream();
      return;
    }
    const steered = await takeSteering();
    if (toolRequests.length === 0) {
      if (steered === 0) {
        yield* texts;
        yield { type: "completed" };
        return;
      }
      if (pass === lastPass) {
        yield failed("agent_round_limit", "任务已多次调整，已安全停止；请把最新目标作为新消息重新发送。");
        return;
      }
      continue;
    }
    if (pass === lastPass) {
      yield failed("tool_round_limit", "The model exceeded the maximum number of tool rounds.");
      return;
    }
    if (history.length + toolRequests.length > toolHistoryLimit) {
      yield failed("tool_history_limit", "The model requested more tool calls than one run can carry.");
      return;
    }
    for (const toolRequest of toolRequests) {
      if (!(current.allowedTools as string[]).includes(toolRequest.toolName)) {
        await reportDenial(onDenied, undeclaredDenial(current, toolRequest));
        yield failed("skill_tool_denied", `Skill ${current.skillId} did not declare tool ${toolRequest.toolName}.`);
        return;
      }
      if (seenIds.has(toolRequest.toolCallId)) {
        yield failed("duplicate_tool_call", "The model repeated a tool call identifier.");
        return;
      }
      seenIds.add(toolRequest.toolCallId);
      yield toolRequest;
      let value: unknown;
      try {
        value = await executeTool(
          {
            workspaceId: current.scope.workspaceId,
            studentId: current.scope.studentId,
            runId: current.runId,
            toolCallId: toolRequest.toolCallId,
            toolName: toolRequest.toolName,
            arguments: toolRequest.arguments,
          },
          signal,
        );
      } catch (error) {
        yield error instanceof ToolBrokerError
          ? failed(error.code, error.message)
          : failed(
              `tool_execution_failed_${toolSlug(toolRequest.toolName)}`,
              `工具 ${toolRequest.toolName} 执行失败；当前任务已安全停止。`,
            );
        return;
      }
      const text = resultText(value);
      if (text === undefined || text.length > toolResultLimit) {
        yield failed("tool_result_too_large", "Tool result exceeded the Harness size limit.");
        return;
      }
      history.push({
        toolCallId: toolRequest.toolCallId,
        toolName: toolRequest.toolName,
        arguments: toolRequest.arguments,
        resultText: text,
      });
      const next = planAfterToolResult(current, toolRequest.toolName, value);
      if (next !== undefined) changePlan(next);
    }
  }
}
