import { describe, expect, it } from "vitest";
import { permissionProfileFor, ToolBrokerError } from "@quorvellin/harness";
import type { ToolBroker, ToolCall, ToolDenial } from "@quorvellin/harness";
import { createArtifactTools } from "../../src/harness/artifactTools";
import { createKnowledgePackTools } from "../../src/harness/knowledgePackTools";
import { createMemoryTools } from "../../src/harness/memoryTools";
import { createSupportComponentTools, ensureSupportComponentBeforeRun } from "../../src/harness/supportComponentTools";
import { createVocabularyTools } from "../../src/harness/vocabularyTools";

const clock = () => Date.parse("2026-01-31T08:05:09.123Z");
const signal = new AbortController().signal;

/** Gateways that record what they were handed and answer it back. */
function recording() {
  const handed: unknown[] = [];
  const answer = async (request: unknown) => {
    handed.push(request);
    return { handed: request };
  };
  const gateway = { update: answer, delete: answer, ensure: answer, add: answer, lookup: answer, propose: answer, accept: answer, revert: answer };
  return { handed, gateway: gateway as never };
}

function call(toolName: string, args: unknown): ToolCall {
  return { workspaceId: "w", studentId: "s", runId: "r", toolCallId: "c", toolName, arguments: args as Record<string, unknown> };
}

// Approval tokens are the broker's business: these tests run with every effect allowed.
async function run(broker: ToolBroker, toolName: string, args: unknown) {
  return broker.execute({ ...call(toolName, args), approvalToken: "t" }, { workspaceId: "w", studentId: "s", approvedTokens: new Set(["t"]), permissionProfile: permissionProfileFor("workspace-full") }, signal);
}

const families = () => {
  const { handed, gateway } = recording();
  return {
    handed,
    brokers: {
      memory: createMemoryTools(gateway, clock),
      component: createSupportComponentTools(gateway),
      vocabulary: createVocabularyTools(gateway, clock),
      lexicon: createKnowledgePackTools(gateway),
      artifact: createArtifactTools(gateway),
    },
  };
};
type Family = keyof ReturnType<typeof families>["brokers"];

const word = (term: string, extra: Record<string, unknown> = {}) => ({ term, meaning: "意思", ...extra });
const mutation = {
  workspaceId: "w",
  studentId: "s",
  artifactId: "a",
  runId: "r",
  toolCallId: "c",
  mutationId: "m",
  idempotencyKey: "k",
  occurredAt: "2026-01-31T08:05:09.123Z",
};
const artifact = {
  id: "a",
  workspaceId: "w",
  studentId: "s",
  taskId: "t",
  title: "讲解",
  status: "proposed",
  version: 1,
  createdAt: "2026-01-31T08:05:09.123Z",
  content: {
    format: "markdown",
    body: "正文",
    sourceIds: ["e1"],
    generatedBy: { skillId: "immediate-learning", skillVersion: "1.0.0", outputContractName: "immediate-learning-output-v1" },
    generatedAt: "2026-01-31T08:05:09.123Z",
  },
};
const proposal = { workspaceId: "w", studentId: "s", runId: "r", toolCallId: "c", occurredAt: "2026-01-31T08:05:09.123Z", artifact };

describe("argument checks of the harness tools", () => {
  it.each([
    ["memory", "memory.update", [], "Memory mutation arguments are required"],
    ["memory", "memory.update", { action: "merge", observationId: "o" }, "Memory update action is invalid"],
    ["memory", "memory.update", { action: "correct", observationId: "o", replacementStatement: "  " }, "Memory correction requires a replacement statement"],
    ["memory", "memory.update", { action: "correct", observationId: "o", replacementStatement: "x".repeat(2001) }, "Memory correction requires a replacement statement"],
    ["memory", "memory.update", { action: "confirm", observationId: "o".repeat(161) }, "Memory observation id is invalid"],
    ["memory", "memory.delete", { observationId: "o.1" }, "Memory observation id is invalid"],
    ["memory", "memory.delete", null, "Memory mutation arguments are required"],
    ["component", "component.ensure-official", null, "Support component arguments are required"],
    ["component", "component.ensure-official", { componentId: "l" }, "Invalid official support component id"],
    ["component", "component.ensure-official", { componentId: "Learning-methods-core" }, "Invalid official support component id"],
    ["vocabulary", "vocabulary.add", [], "Vocabulary add arguments is required"],
    ["vocabulary", "vocabulary.add", { items: [] }, "Vocabulary add requires between one and twenty items"],
    ["vocabulary", "vocabulary.add", { items: Array.from({ length: 21 }, () => null) }, "Vocabulary add requires between one and twenty items"],
    ["vocabulary", "vocabulary.add", { items: [word("a"), []] }, "Vocabulary item 2 is required"],
    ["vocabulary", "vocabulary.add", { items: [word("Take off"), word("take  OFF")] }, "Vocabulary item 2 is empty or duplicated"],
    ["vocabulary", "vocabulary.add", { items: [word(" ")] }, "Vocabulary term is invalid"],
    ["vocabulary", "vocabulary.add", { items: [word("a", { phonetic: "  " })] }, "Vocabulary phonetic is invalid"],
    ["vocabulary", "vocabulary.add", { items: [word("a", { sourceTitle: 3 })] }, "Vocabulary sourceTitle is invalid"],
    ["vocabulary", "vocabulary.add", { items: [word("a", { meaning: "x".repeat(2001) })] }, "Vocabulary meaning is invalid"],
    ["lexicon", "english.lexicon.lookup", [], "English lexicon lookup arguments are required"],
    ["lexicon", "english.lexicon.lookup", { query: "x".repeat(121) }, "English lexicon lookup query is invalid"],
    ["lexicon", "english.lexicon.lookup", { query: "run", limit: 0 }, "English lexicon lookup limit is invalid"],
    ["lexicon", "english.lexicon.lookup", { query: "run", limit: 21 }, "English lexicon lookup limit is invalid"],
    ["lexicon", "english.lexicon.lookup", { query: "run", limit: 2.5 }, "English lexicon lookup limit is invalid"],
    ["artifact", "artifact.accept", "x", "Artifact mutation arguments are required"],
    ["artifact", "artifact.revert", { ...mutation, idempotencyKey: "" }, "Invalid artifact mutation field: idempotencyKey"],
    ["artifact", "artifact.propose", null, "Artifact proposal arguments are required"],
    ["artifact", "artifact.propose", { ...proposal, runId: 1 }, "Invalid artifact proposal field: runId"],
    ["artifact", "artifact.propose", { ...proposal, artifact: { ...artifact, studentId: "s2" } }, "Artifact proposal scope does not match its artifact"],
    ["artifact", "artifact.propose", { ...proposal, artifact: { ...artifact, status: "draft" } }, "Artifact proposal requires validated proposed content"],
  ] as const)("%s %s %j fails", async (family, tool, args, message) => {
    const { brokers, handed } = families();
    await expect(run(brokers[family as Family], tool, args)).rejects.toThrow(message);
    expect(handed).toEqual([]);
  });

  it.each([
    [
      "memory",
      "memory.update",
      { action: "confirm", observationId: "obs-7", replacementStatement: ` ${"y".repeat(3000)} ` },
      { observationId: "obs-7", action: "confirm", replacementStatement: "y".repeat(3000), occurredAt: "2026-01-31T08:05:09.123Z" },
    ],
    [
      "memory",
      "memory.update",
      { action: "correct", observationId: "o", replacementStatement: ` ${"y".repeat(2000)} ` },
      { observationId: "o", action: "correct", replacementStatement: "y".repeat(2000), occurredAt: "2026-01-31T08:05:09.123Z" },
    ],
    ["memory", "memory.update", { action: "exclude", observationId: "o", replacementStatement: " " }, { observationId: "o", action: "exclude", occurredAt: "2026-01-31T08:05:09.123Z" }],
    ["memory", "memory.delete", { observationId: "o" }, { observationId: "o", occurredAt: "2026-01-31T08:05:09.123Z" }],
    [
      "vocabulary",
      "vocabulary.add",
      { items: [{ term: " run ", meaning: " 跑 ", phonetic: "", partOfSpeech: " v. ", sourceTitle: null }] },
      { items: [{ term: "run", meaning: "跑", partOfSpeech: "v." }], occurredAt: "2026-01-31T08:05:09.123Z" },
    ],
  ] as const)("%s %s hands the checked request on", async (family, tool, args, expected) => {
    const { brokers, handed } = families();
    await run(brokers[family as Family], tool, args);
    expect(handed).toEqual([{ ...call(tool, args), approvalToken: "t", ...expected }]);
  });

  it("hands the narrow requests of the lexicon, the component and the artifacts", async () => {
    const { brokers, handed } = families();
    await run(brokers.lexicon, "english.lexicon.lookup", { query: " run " });
    await run(brokers.component, "component.ensure-official", { componentId: "learning-methods-core" });
    await run(brokers.artifact, "artifact.accept", mutation);
    await run(brokers.artifact, "artifact.propose", proposal);
    expect(handed.slice(0, 3)).toEqual([{ workspaceId: "w", studentId: "s", query: "run", limit: 8 }, "learning-methods-core", mutation]);
    expect((handed[3] as { artifact: unknown }).artifact).toMatchObject({ id: "a", status: "proposed" });
  });
});

describe("ensureSupportComponentBeforeRun", () => {
  it("runs in workspace-full and is refused with one denial in ask", async () => {
    const { gateway, handed } = recording();
    const denials: ToolDenial[] = [];
    const input = { workspaceId: "w", studentId: "s", runId: "run-1", componentId: "learning-methods-core", gateway, signal, onDenied: (denial: ToolDenial) => void denials.push(denial) };
    expect(await ensureSupportComponentBeforeRun({ ...input, permissionMode: "workspace-full" })).toEqual({ handed: "learning-methods-core" });
    const refused = ensureSupportComponentBeforeRun({ ...input, permissionMode: "ask" });
    await expect(refused).rejects.toThrow(new ToolBrokerError("approval_required", "enabled_skill tool effect requires explicit approval"));
    expect(handed).toHaveLength(1);
    expect(denials).toEqual([
      { workspaceId: "w", studentId: "s", runId: "run-1", toolCallId: "run-1-ensure-learning-methods-core", toolName: "component.ensure-official", risk: "write", reason: "approval_required" },
    ]);
  });
});
