import { describe, expect, it } from "vitest";
import { ToolBrokerError } from "@quorvellin/harness";
import type { PermissionMode, ToolCall, ToolDenial } from "@quorvellin/harness";
import { approveApprovalRequest } from "../../src/rules/runs/agentApprovals";
import type { AgentApprovalGrant, AgentApprovalRequest } from "../../src/rules/runs/agentApprovals";
import type { WorkspaceFileContent } from "../../src/infrastructure/nativeCommandTypes";
import { createModelDirectedToolExecutor, normalizeToolArguments } from "../../src/harness/modelDirectedTools";
import type { ModelDirectedToolOptions } from "../../src/harness/modelDirectedTools";

const T = Date.parse("2026-02-01T09:00:00.000Z");

function content(relativePath: string, text = "正文"): WorkspaceFileContent {
  return {
    evidenceId: `ev-${relativePath}`,
    title: relativePath,
    relativePath,
    extension: "md",
    extractionStatus: "text",
    extractorRevision: 1,
    content: text,
    contentRef: "ref",
    sha256: "abc",
    byteLength: text.length,
    modifiedMillis: 0,
    indexedAt: "2026-01-01T00:00:00.000Z",
  };
}

/** An executor over recording gateways; `files` maps a path to its text, anything else fails to read. */
function setup(overrides: Partial<ModelDirectedToolOptions> = {}, files: Record<string, string> = {}) {
  const gatewayCalls: { operation: string; request: unknown }[] = [];
  const requests: AgentApprovalRequest[] = [];
  const consumed: AgentApprovalGrant[] = [];
  const denials: ToolDenial[] = [];
  const record = (operation: string) => async (request: unknown) => {
    gatewayCalls.push({ operation, request });
    return { operation };
  };
  const options: ModelDirectedToolOptions = {
    workspaceId: "w",
    studentId: "s",
    permissionMode: "workspace-full",
    primarySkillId: "immediate-learning",
    installedSkills: [],
    workspace: {
      search: async (request) => {
        gatewayCalls.push({ operation: "search", request });
        return Object.keys(files).map((location) => ({
          id: location,
          kind: "file" as const,
          title: location,
          snippet: "",
          location,
          score: 1,
          matchReason: "text",
          indexedAt: "2026-01-01T00:00:00.000Z",
        }));
      },
      read: async (request) => {
        gatewayCalls.push({ operation: "read", request });
        const text = files[request.relativePath];
        if (text === undefined) throw new Error("file changed since indexing");
        return content(request.relativePath, text);
      },
    },
    supportComponents: { ensure: record("ensure") as never },
    memory: { update: record("update") as never, delete: record("delete") as never },
    onApprovalRequired: (request) => void requests.push(request),
    onApprovalConsumed: (grant) => void consumed.push(grant),
    onDenied: (denial) => void denials.push(denial),
    now: () => T,
    createApprovalId: () => `approval-${requests.length + 1}`,
    ...overrides,
  };
  const execute = createModelDirectedToolExecutor(options);
  let next = 0;
  const run = (toolName: string, args: unknown, extra: Partial<ToolCall> = {}, signal = new AbortController().signal) =>
    execute(
      {
        workspaceId: "w",
        studentId: "s",
        runId: "r",
        toolCallId: `call-${(next += 1)}`,
        toolName,
        arguments: args as Record<string, unknown>,
        ...extra,
      },
      signal,
    );
  return { run, gatewayCalls, requests, consumed, denials };
}

async function failureOf(promise: Promise<unknown>) {
  const error = (await promise.then(
    () => undefined,
    (thrown: unknown) => thrown,
  )) as Error & { code?: string };
  return { code: error.code, message: error.message };
}

describe("normalizeToolArguments", () => {
  it.each([
    ["workspace.search", { q: "函数", limit: " 5 " }, { query: "函数", limit: 5 }],
    ["workspace.search", { searchQuery: "", query: null, limit: "five" }, { query: "" }],
    ["english.lexicon.lookup", { word: "run", limit: true }, { query: "run" }],
    ["capability.search", { query: "x", limit: null }, { query: "x" }],
    ["workspace.read", { location: "a.md", path: "b.md" }, { relativePath: "b.md" }],
    ["component.ensure-official", undefined, { componentId: "learning-methods-core" }],
    ["component.ensure-official", { component_id: "x" }, { componentId: "x" }],
    [
      "memory.update",
      { observation_id: "o", action: "correct", replacement_statement: "新" },
      { observationId: "o", action: "correct", replacementStatement: "新" },
    ],
    ["memory.update", "text", { observationId: undefined, action: undefined, replacementStatement: undefined }],
    ["vocabulary.add", { words: [1, "a"] }, { items: [1, "a"] }],
    ["capability.activate", { ids: 0 }, { capabilityIds: 0 }],
  ])("%s %j", (tool, args, normalized) => {
    // Strict: a member the model left out is still present, without a value.
    expect(normalizeToolArguments(tool, args)).toStrictEqual(normalized);
  });

  it("refuses a tool outside the nine", () => {
    expect(() => normalizeToolArguments("artifact.propose", {})).toThrow("Unsupported model-directed tool: artifact.propose");
  });
});

describe("the model-directed tool executor", () => {
  it.each([
    ["another student", "workspace.search", { studentId: "s2" }, {}, "scope_denied", "Capability tool call is outside the active student scope."],
    ["a tool outside the nine", "artifact.propose", {}, {}, undefined, "Unsupported model-directed tool: artifact.propose"],
    ["vocabulary without its gateway", "vocabulary.add", {}, {}, undefined, "Unsupported model-directed tool: vocabulary.add"],
    ["an unknown pack", "workspace.search", {}, { actionPackIds: ["learning-materials", "shell"] }, undefined, "Unknown agent action pack: shell"],
    ["a tool the plan lacks", "memory.update", {}, { allowedTools: ["workspace.search"] }, undefined, "Agent action pack does not allow tool: memory.update"],
    ["a tool its packs lack", "workspace.read", {}, { actionPackIds: ["learning-memory"] }, undefined, "Agent action pack does not allow tool: workspace.read"],
    ["a read outside the folders", "workspace.read", {}, { registeredDirectories: ["notes"] }, "scope_denied", "Workspace file is outside the registered directory grant."],
    ["a read with no folder granted", "workspace.read", {}, { registeredDirectories: [] }, "scope_denied", "Workspace file is outside the registered directory grant."],
  ] as const)("refuses %s without a denial", async (_, tool, extra, overrides, code, message) => {
    const { run, gatewayCalls, denials } = setup(overrides as Partial<ModelDirectedToolOptions>);
    expect(await failureOf(run(tool, { relativePath: "other/a.md" }, extra))).toEqual({ code, message });
    expect(gatewayCalls).toEqual([]);
    expect(denials).toEqual([]);
  });

  it("answers an empty search at once when no folder is granted, and limits the gateway to the folders", async () => {
    const none = setup({ registeredDirectories: [] }, { "notes/a.md": "x" });
    expect(await none.run("workspace.search", { query: "x" })).toEqual([]);
    expect(none.gatewayCalls).toEqual([]);
    const some = setup({ registeredDirectories: ["notes"] }, { "notes/a.md": "x" });
    await some.run("workspace.search", { query: "x" });
    expect(some.gatewayCalls[0]!.request).toMatchObject({ allowedDirectories: ["notes"] });
    const open = setup({}, { "notes/a.md": "x" });
    await open.run("workspace.search", { query: "x" });
    expect(open.gatewayCalls[0]!.request).not.toHaveProperty("allowedDirectories");
  });

  it("reads a location a search named under its exact spelling", async () => {
    const { run, gatewayCalls } = setup({ registeredDirectories: ["03_考试与错题"] }, { "03_考试与错题/a.md": "卷子" });
    await run("workspace.search", { query: "卷子" });
    expect(await run("workspace.read", { path: "03_考试与错题\\A.md" })).toMatchObject({ content: "卷子" });
    expect(gatewayCalls[1]!.request).toMatchObject({ relativePath: "03_考试与错题/a.md" });
  });

  it("answers workspace_read_unavailable for a failed read, unless the run was cancelled", async () => {
    const { run } = setup();
    expect(await run("workspace.read", { relativePath: "gone.md" })).toEqual({
      ok: false,
      errorCode: "workspace_read_unavailable",
      retryable: true,
      guidance: "The selected file could not be read. Search again or continue without it; do not repeat the same read unchanged.",
    });
    const controller = new AbortController();
    controller.abort();
    await expect(run("workspace.read", { relativePath: "gone.md" }, {}, controller.signal)).rejects.toThrow(
      "file changed since indexing",
    );
  });

  it("cuts a long read to 40000 characters with the evidence marker", async () => {
    const { run } = setup({}, { "a.md": "x".repeat(2 * 1024 * 1024) });
    const read = (await run("workspace.read", { relativePath: "a.md" })) as WorkspaceFileContent;
    expect(read.content).toBe(`${"x".repeat(39978)}\n[资料内容已按长度截断]`);
    expect(read.evidenceId).toBe("ev-a.md");
  });

  it("fills in the component and passes snake-case memory arguments on", async () => {
    const { run, gatewayCalls } = setup();
    await run("component.ensure-official", {});
    await run("memory.update", { observation_id: "o1", action: "correct", replacement_statement: " 新的说法 " });
    expect(gatewayCalls.map((entry) => entry.request)).toEqual([
      "learning-methods-core",
      expect.objectContaining({ observationId: "o1", action: "correct", replacementStatement: "新的说法" }),
    ]);
  });

  it.each(["workspace-full", "ask", "custom"] as const)(
    "asks for approval of every permanent deletion in mode %s",
    async (mode: PermissionMode) => {
      const { run, requests, denials, gatewayCalls } = setup({ permissionMode: mode });
      expect(await failureOf(run("memory.delete", { observationId: "o1" }))).toEqual({
        code: "approval_required",
        message: "permanent_delete tool effect requires explicit approval",
      });
      expect(gatewayCalls).toEqual([]);
      expect(denials.map((denial) => [denial.reason, denial.risk])).toEqual([["approval_required", "external"]]);
      expect(requests).toHaveLength(1);
      expect(requests[0]).toMatchObject({ effect: "permanent_delete", reversible: false, argumentSummary: "本次永久删除：o1" });
    },
  );

  it("runs an identical call with its grant and reports the grant used; a changed call asks again", async () => {
    const first = setup({ permissionMode: "ask" });
    await expect(first.run("memory.update", { observationId: "o1", action: "confirm" })).rejects.toBeInstanceOf(ToolBrokerError);
    const { grant } = approveApprovalRequest(first.requests[0]!, T);
    const second = setup({ permissionMode: "ask", approvalGrants: [grant] });
    expect(await second.run("memory.update", { action: "confirm", observation_id: "o1" })).toEqual({ operation: "update" });
    expect(second.gatewayCalls[0]!.request).toMatchObject({ approvalToken: grant.token });
    expect(second.consumed).toEqual([grant]);
    await expect(second.run("memory.update", { observationId: "o1", action: "dispute" })).rejects.toThrow(
      "reversible_workspace_write tool effect requires explicit approval",
    );
    expect(second.requests.map((request) => request.argumentSummary)).toEqual(["本次标记有异议记录：o1"]);
    const expired = setup({ permissionMode: "ask", approvalGrants: [grant], now: () => T + 600_000 });
    await expect(expired.run("memory.update", { observationId: "o1", action: "confirm" })).rejects.toThrow("requires explicit approval");
  });

  it("lets a grant through once: the same call again in the same run asks anew", async () => {
    const first = setup({ permissionMode: "workspace-full" });
    await expect(first.run("memory.delete", { observationId: "o1" })).rejects.toBeInstanceOf(ToolBrokerError);
    const { grant } = approveApprovalRequest(first.requests[0]!, T);
    const second = setup({ permissionMode: "workspace-full", approvalGrants: [grant] });
    expect(await second.run("memory.delete", { observationId: "o1" })).toEqual({ operation: "delete" });
    expect(await failureOf(second.run("memory.delete", { observationId: "o1" }))).toEqual({
      code: "approval_required",
      message: "permanent_delete tool effect requires explicit approval",
    });
    expect(second.gatewayCalls.map((entry) => entry.operation)).toEqual(["delete"]);
    expect(second.consumed).toEqual([grant]);
    expect(second.requests).toHaveLength(1);
  });

  it("reads the plan's tools anew for every call", async () => {
    const allowed: string[] = ["capability.search"];
    const { run } = setup({ allowedTools: () => allowed });
    await expect(run("workspace.search", { query: "x" })).rejects.toThrow("Agent action pack does not allow tool: workspace.search");
    allowed.push("workspace.search");
    expect(await run("workspace.search", { query: "x" })).toEqual([]);
  });

  it("searches and activates capabilities within their checks", async () => {
    const { run } = setup({ permissionMode: "workspace-full" });
    await expect(run("capability.search", { query: "  " })).rejects.toThrow("capability.search requires a query");
    const found = (await run("capability.search", { q: "帮我整理错题和学习方法" })) as { candidates: unknown[] };
    expect(found.candidates.length).toBeGreaterThan(0);
    expect(found.candidates.length).toBeLessThanOrEqual(8);
    await expect(run("capability.activate", { capabilityIds: "official.learning-methods" })).rejects.toThrow(
      "capability.activate requires capabilityIds",
    );
    const activated = (await run("capability.activate", { ids: [3, "official.learning-methods"] })) as { capabilityIds: string[] };
    expect(activated.capabilityIds).toEqual(["official.learning-methods"]);
  });
});
