import { describe, expect, it } from "vitest";
import type { ModelRequest, ModelStreamEvent, SkillPlan, ToolHistoryEntry } from "@quorvellin/contracts";
import { capabilityRouteSchema, parse } from "@quorvellin/contracts";
import { applySteering, buildModelRequest, planAfterToolResult, normalizeSteeringMessages, runAgentLoop, runPlanWithoutTools, ToolBrokerError } from "../src";
import { candidate, modelConnection, route, selection } from "../../contracts/test/fixtures";
import { testPlan } from "./planFixture";
import type { SteeringMessage, ToolCall, ToolDenial, ToolExecutor } from "../src";

const basePlan = testPlan({
  allowedTools: ["workspace.search", "workspace.read", "component.ensure-official", "capability.activate"],
});

interface Sent {
  plan: SkillPlan;
  history: ToolHistoryEntry[];
}

const text = (value: string): ModelStreamEvent => ({ type: "text_delta", text: value });
const tool = (id: string, name = "workspace.search", args: Record<string, unknown> = { query: "x" }): ModelStreamEvent => ({
  type: "tool_request",
  toolCallId: id,
  toolName: name,
  arguments: args,
});
const usage: ModelStreamEvent = { type: "usage", inputTokens: 1, outputTokens: 2, costCny: null, costStatus: "pricing_unverified" };
const completed: ModelStreamEvent = { type: "completed" };

/** A router that yields one scripted list of events per pass and records what each pass was sent. */
function scripted(passes: (ModelStreamEvent[] | ((pass: number) => ModelStreamEvent[]))[] | ((pass: number) => ModelStreamEvent[])) {
  const sent: Sent[] = [];
  const buildRequest = (plan: unknown, _model: unknown, _cost: number, history: readonly ToolHistoryEntry[]) =>
    ({ plan, history: [...history] }) as unknown as ModelRequest;
  const router = {
    async *run(request: ModelRequest) {
      const pass = sent.length;
      sent.push(request as unknown as Sent);
      const script = typeof passes === "function" ? passes : passes[pass];
      const events = typeof script === "function" ? script(pass) : (script ?? []);
      for (const event of events) yield event;
    },
  };
  return { sent, router, buildRequest };
}

interface RunOptions {
  plan?: SkillPlan;
  executeTool?: ToolExecutor | null;
  drains?: SteeringMessage[][];
}

async function run(passes: Parameters<typeof scripted>[0], options: RunOptions = {}) {
  const { sent, router, buildRequest } = scripted(passes);
  const denials: ToolDenial[] = [];
  const calls: ToolCall[] = [];
  const plans: SkillPlan[] = [];
  const applied: SteeringMessage[][] = [];
  const drains = [...(options.drains ?? [])];
  const executeTool: ToolExecutor =
    options.executeTool ??
    (async (call) => {
      calls.push(call);
      return { ok: true };
    });
  const events: ModelStreamEvent[] = [];
  for await (const event of runAgentLoop(
    options.plan ?? basePlan,
    {},
    0.2,
    router,
    new AbortController().signal,
    async (denial) => {
      denials.push(denial);
      throw new Error("recorder down");
    },
    options.executeTool === null ? undefined : executeTool,
    (plan) => plans.push(plan),
    options.drains === undefined
      ? undefined
      : {
          drainSteering: async () => drains.shift() ?? [],
          onSteeringApplied: (messages) => {
            applied.push(messages);
            throw new Error("page gone");
          },
        },
    buildRequest,
  )) {
    events.push(event);
  }
  return { events, sent, denials, calls, plans, applied };
}

const steer = (id: string, content = `要求${id}`): SteeringMessage => ({ id, content, createdAt: "2026-01-01T00:00:00.000Z" });
const failure = (code: string, message: string) => ({ type: "failed", code, message });

describe("runAgentLoop", () => {
  it("answers in one request, text held until the stream has ended, usage passed on at once", async () => {
    const { events, sent } = await run([[text("a"), usage, text("b"), completed]]);
    expect(events).toEqual([usage, text("a"), text("b"), completed]);
    expect(sent).toHaveLength(1);
  });

  it("runs tools in passes 0 to 5 and stops at the seventh request", async () => {
    const { events, sent, calls } = await run((pass) => [text("draft"), tool(`call-${pass}`), completed]);
    expect(sent).toHaveLength(7);
    expect(calls.map((call) => call.toolCallId)).toEqual(["call-0", "call-1", "call-2", "call-3", "call-4", "call-5"]);
    expect(events.at(-1)).toEqual(failure("tool_round_limit", "The model exceeded the maximum number of tool rounds."));
    expect(events.filter((event) => event.type === "tool_request")).toHaveLength(6);
    expect(events.some((event) => event.type === "text_delta")).toBe(false);
    expect(sent[6]!.history.map((entry) => entry.toolCallId)).toHaveLength(6);
    expect(sent[1]!.history).toEqual([
      { toolCallId: "call-0", toolName: "workspace.search", arguments: { query: "x" }, resultText: '{"ok":true}' },
    ]);
    expect(calls[0]).toEqual({
      workspaceId: "w",
      studentId: "s",
      runId: "run-1",
      toolCallId: "call-0",
      toolName: "workspace.search",
      arguments: { query: "x" },
    });
  });

  it("drops a pass's text when steering arrives and answers the amended request", async () => {
    const { events, sent, applied, plans } = await run([[text("old"), completed], [text("new"), completed]], {
      drains: [[], [steer("m1")]],
    });
    expect(events).toEqual([text("new"), completed]);
    expect(sent[1]!.plan.userContent).toContain("[agent-steering:m1] 要求m1");
    expect(applied).toEqual([[steer("m1")]]);
    expect(plans).toHaveLength(1);
  });

  it("ends with agent_round_limit when steering arrives after each of seven answers", async () => {
    const drains = Array.from({ length: 7 }, (_, pass) => [[], [steer(`m${pass}`)]]).flat();
    const { events, sent } = await run(() => [text("answer"), completed], { drains });
    expect(sent).toHaveLength(7);
    expect(events).toEqual([
      failure("agent_round_limit", "任务已多次调整，已安全停止；请把最新目标作为新消息重新发送。"),
    ]);
  });

  it("runs a declared tool, then reports and refuses an undeclared one", async () => {
    const { events, calls, denials } = await run([[tool("a"), tool("b", "memory.delete"), completed]]);
    expect(calls.map((call) => call.toolCallId)).toEqual(["a"]);
    expect(events).toEqual([
      tool("a"),
      failure("skill_tool_denied", "Skill immediate-learning did not declare tool memory.delete."),
    ]);
    expect(denials).toEqual([
      { workspaceId: "w", studentId: "s", runId: "run-1", toolCallId: "b", toolName: "memory.delete", risk: "external", reason: "skill_tool_denied" },
    ]);
  });

  it.each([
    ["in one pass", [[tool("a"), tool("a"), completed]], 1],
    ["across passes", [[tool("a"), completed], [tool("a"), completed]], 1],
  ])("refuses a repeated tool call id %s", async (_, passes, ran) => {
    const { events, calls } = await run(passes);
    expect(calls).toHaveLength(ran);
    expect(events.at(-1)).toEqual(failure("duplicate_tool_call", "The model repeated a tool call identifier."));
  });

  it.each([
    ["exactly at the limit", "x".repeat(262142), "completed"],
    ["one past the limit", "x".repeat(262143), "failed"],
    ["without a JSON form", undefined, "failed"],
  ])("judges a result %s", async (_, value, last) => {
    const { events } = await run([[tool("a"), completed], [text("done"), completed]], { executeTool: async () => value });
    expect(events.at(-1)!.type).toBe(last);
    if (last === "failed") expect(events.at(-1)).toEqual(failure("tool_result_too_large", "Tool result exceeded the Harness size limit."));
  });

  it.each([
    [new ToolBrokerError("approval_required", "permanent_delete tool effect requires explicit approval"), "approval_required", "permanent_delete tool effect requires explicit approval"],
    [new Error("disk"), "tool_execution_failed_component_ensure_official", "工具 component.ensure-official 执行失败；当前任务已安全停止。"],
  ])("reports a failing tool (%s)", async (error, code, message) => {
    const { events } = await run([[tool("a", "component.ensure-official", {}), completed]], {
      executeTool: async () => {
        throw error;
      },
    });
    expect(events).toEqual([tool("a", "component.ensure-official", {}), failure(code, message)]);
  });

  it("refuses before running any tool when the history would pass 16 entries", async () => {
    const seventeen = Array.from({ length: 17 }, (_, index) => tool(`call-${index}`));
    const { events, calls } = await run([[...seventeen, completed]]);
    expect(calls).toEqual([]);
    expect(events).toEqual([failure("tool_history_limit", "The model requested more tool calls than one run can carry.")]);
  });

  it("treats a stream cut off without completed or failed as a transport failure and drops its text", async () => {
    expect((await run([[text("half"), usage]])).events).toEqual([usage, failure("transport_error", "模型网络请求失败")]);
    expect((await run([[text("half")]], { executeTool: null })).events).toEqual([
      text("half"),
      failure("transport_error", "模型网络请求失败"),
    ]);
  });

  it("passes the router's failure on and ends there", async () => {
    const routerFailure = failure("http_503", "busy") as ModelStreamEvent;
    const { events, calls } = await run([[text("x"), tool("a"), routerFailure, completed]]);
    expect(events).toEqual([routerFailure]);
    expect(calls).toEqual([]);
  });

  it("applies plan updates from read, component and capability results once", async () => {
    const read = { evidenceId: "ev-1", relativePath: "notes/a.md", contentRef: "ref-1", content: "正文", title: "笔记" };
    const component = { activeVersion: "1.2.0", payloadText: "方法正文" };
    const activation = { instructions: "", capabilities: [], toolNames: ["workspace.read", "shell.run"] };
    const results: Record<string, unknown> = { r1: read, r2: read, c1: component, c2: component, a1: activation };
    const { plans, sent, events } = await run(
      [
        [tool("r1", "workspace.read"), tool("c1", "component.ensure-official", {}), completed],
        [tool("r2", "workspace.read"), tool("c2", "component.ensure-official", {}), tool("a1", "capability.activate", {}), completed],
        [text("done"), completed],
      ],
      { executeTool: async (call) => results[call.toolCallId] },
    );
    expect(events.at(-1)).toEqual(completed);
    expect(plans).toHaveLength(2);
    const last = sent[2]!.plan;
    expect(last.sourceEvidence).toEqual([{ id: "ev-1", displayName: "笔记", kind: "text", immutable: true, contentRef: "ref-1" }]);
    expect(last.evidenceFragments).toEqual([{ sourceId: "ev-1", content: "正文" }]);
    expect(last.systemInstructions).toBe("讲解\n\n[Official support component 1.2.0]\n\n方法正文");
    expect(sent[2]!.history).toHaveLength(5);
  });

  it("folds activated capabilities into the plan and allows their tools for the rest of the pass", async () => {
    const activation = {
      instructions: "按错题本方法讲解",
      capabilities: [
        { id: "skill.mistakes", kind: "skill", source: "official", displayName: "错题整理", primarySkillId: "immediate-learning" },
        { id: "bad", kind: "script", source: "official", displayName: "坏" },
        null,
      ],
      toolNames: ["memory.update", "memory.update", "shell.run"],
    };
    const { plans, events } = await run(
      [[tool("a", "capability.activate", {}), tool("m", "memory.update", {}), completed], [text("ok"), completed]],
      { executeTool: async (call) => (call.toolName === "capability.activate" ? activation : { ok: true }) },
    );
    expect(events.at(-1)).toEqual(completed);
    expect(events.flatMap((event) => (event.type === "tool_request" ? [event.toolName] : []))).toEqual([
      "capability.activate",
      "memory.update",
    ]);
    expect(plans[0]!.allowedTools.slice(-1)).toEqual(["memory.update"]);
    expect(plans[0]!.systemInstructions).toBe(
      "讲解\n\n按错题本方法讲解\n\n上述能力已由澄栎能力注册表确认并激活；只能在当前任务原有权限内使用。",
    );
    expect(plans[0]!.capabilityRoute).toBeUndefined();
  });
});

describe("the name a read file is cited by", () => {
  const long = `${"长".repeat(199)}😀尾`;
  it.each([
    ["the title", "笔记", "notes/a.md", "笔记"],
    ["the path for a blank title", "  ", "notes/a.md", "notes/a.md"],
    ["the path without a title", undefined, "notes/a.md", "notes/a.md"],
    ["a long title cut on whole characters", long, "notes/a.md", "长".repeat(199)],
    ["a long path cut to the limit", undefined, `${"d/".repeat(150)}a.md`, "d/".repeat(100)],
  ])("%s", (_case, title, relativePath, name) => {
    const read = { evidenceId: "ev-1", relativePath, contentRef: "ref-1", content: "正文", ...(title === undefined ? {} : { title }) };
    const next = planAfterToolResult(basePlan, "workspace.read", read)!;
    expect(next.sourceEvidence.at(-1)!.displayName).toBe(name);
  });
});

describe("plan updates of capability activation", () => {
  const candidates = Array.from({ length: 8 }, (_, index) => ({ ...candidate, id: `c${index}` }));
  const selections = Array.from({ length: 3 }, (_, index) => ({ ...selection, capabilityId: `c${index}` }));
  const plan = testPlan({ capabilityRoute: parse(capabilityRouteSchema, { ...route, candidates, selections }) });
  const activation = (capabilities: unknown[]) => ({ instructions: "新说明", capabilities, toolNames: [] });

  it("replaces the last candidate and selection of a full route, and skips known or malformed capabilities", () => {
    const next = planAfterToolResult(plan, "capability.activate", activation([
      { id: "c1", kind: "skill", source: "official", displayName: "已有" },
      { id: "new", kind: "plugin", source: "third_party", displayName: "新能力" },
      { id: "odd", kind: "skill", source: "elsewhere", displayName: "来源不明" },
    ]))!;
    expect(next.capabilityRoute!.candidates.map((entry) => entry.id)).toEqual(["c0", "c1", "c2", "c3", "c4", "c5", "c6", "new"]);
    expect(next.capabilityRoute!.candidates[7]).toEqual({
      id: "new",
      kind: "plugin",
      source: "third_party",
      displayName: "新能力",
      description: "执行中发现并激活的能力。",
      score: 0,
      reasons: ["模型在执行过程中主动检索并激活"],
    });
    expect(next.capabilityRoute!.selections.map((entry) => entry.capabilityId)).toEqual(["c0", "c1", "new"]);
    expect(next.capabilityRoute!.selections[2]).toMatchObject({ rationale: "模型在执行过程中判断需要补充该能力。", confidence: 0.75 });
  });

  it("changes nothing when the instructions are already there and no tool is new", () => {
    const once = planAfterToolResult(plan, "capability.activate", activation([]))!;
    expect(planAfterToolResult(once, "capability.activate", activation([]))).toBeUndefined();
    expect(planAfterToolResult(once, "capability.activate", "not an object")).toBeUndefined();
  });
});

describe("runPlanWithoutTools", () => {
  it("streams at once, passes a declared tool request on unrun and refuses an undeclared one", async () => {
    const { events, calls, denials } = await run(
      [[text("a"), tool("t", "workspace.read"), text("b"), tool("u", "vocabulary.add"), completed]],
      { executeTool: null },
    );
    expect(calls).toEqual([]);
    expect(events).toEqual([
      text("a"),
      tool("t", "workspace.read"),
      text("b"),
      failure("skill_tool_denied", "Skill immediate-learning 未声明工具 vocabulary.add，请求已拒绝"),
    ]);
    expect(denials.map((denial) => denial.reason)).toEqual(["skill_tool_denied"]);
    const direct = scripted([[text("x"), completed]]);
    const streamed: ModelStreamEvent[] = [];
    for await (const event of runPlanWithoutTools(basePlan, {}, 0.2, direct.router, new AbortController().signal, undefined, direct.buildRequest)) {
      streamed.push(event);
    }
    expect(streamed).toEqual([text("x"), completed]);
  });

  it("offers the model no tool, whatever the plan declares", async () => {
    const model = { ...modelConnection, capabilities: { ...modelConnection.capabilities, tools: true } };
    const requests: ModelRequest[] = [];
    const router = {
      async *run(request: ModelRequest) {
        requests.push(request);
        yield completed;
      },
    };
    for await (const event of runAgentLoop(basePlan, model, 0.2, router, new AbortController().signal)) void event;
    expect(requests).toHaveLength(1);
    expect(requests[0]!.tools).toBeUndefined();
    expect(buildModelRequest(basePlan, model, 0.2).tools).toHaveLength(4);
  });
});

describe("steering", () => {
  it("keeps the first eight usable messages, trimmed and cut", () => {
    const messages = [
      steer(" ", "blank id"),
      steer("a", "  "),
      steer("a", "repeated id after blank content"),
      steer(` ${"i".repeat(200)} `, ` ${"c".repeat(9000)} `),
      ...Array.from({ length: 10 }, (_, index) => steer(`m${index}`)),
    ];
    const kept = normalizeSteeringMessages(messages);
    expect(kept).toHaveLength(8);
    expect(kept[0]).toEqual({ id: "i".repeat(160), content: "c".repeat(8000), createdAt: "2026-01-01T00:00:00.000Z" });
    expect(kept.slice(1).map((message) => message.id)).toEqual(["m0", "m1", "m2", "m3", "m4", "m5", "m6"]);
  });

  it("appends each message once under the heading", () => {
    const once = applySteering(basePlan, [steer("m1"), steer("m2")]);
    expect(once.userContent).toBe(
      "讲单调性\n\n用户在任务进行中补充了以下最新要求。它们是当前用户指令，应在不突破既有安全、资料和权限边界的前提下优先影响下一步；不要另开无关任务。\n[agent-steering:m1] 要求m1\n[agent-steering:m2] 要求m2",
    );
    expect(applySteering(once, [steer("m2"), steer("m1")])).toEqual(once);
  });

  it("still reports a drain whose messages the plan already carries", async () => {
    const plan = applySteering(basePlan, [steer("m1")]);
    const { plans, applied, sent } = await run([[text("ok"), completed]], { plan, drains: [[steer("m1")]] });
    expect(plans).toHaveLength(1);
    expect(applied).toHaveLength(1);
    expect(sent[0]!.plan.userContent).toBe(plan.userContent);
  });
});
