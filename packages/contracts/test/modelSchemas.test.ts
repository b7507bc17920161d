import { describe, expect, it } from "vitest";
import type * as z from "zod";
import {
  capabilityManifestSchema,
  capabilityRouteSchema,
  imageInputSchema,
  modelConnectionSchema,
  modelRequestSchema,
  modelStreamEventSchema,
  parse,
  safeParse,
  skillPlanSchema,
  sourceEvidenceSchema,
  capabilityCandidateSchema,
} from "../src";
import * as fixture from "./fixtures";

function issues(schema: z.ZodType, value: unknown) {
  const result = safeParse(schema, value);
  return result.success ? [] : result.issues.map((issue) => ({ code: issue.code, path: issue.path, message: issue.message }));
}
const codes = (schema: z.ZodType, value: unknown) => issues(schema, value).map((issue) => issue.code);

const tool = (name: string) => ({ name, description: "检索", inputSchema: { type: "object" } });
const history = (toolName: string) => ({ toolCallId: "call-1", toolName, arguments: {}, resultText: "ok" });

describe("model requests", () => {
  it("refuses tool history without any offered tool, at the entry's tool name", () => {
    expect(issues(modelRequestSchema, { ...fixture.modelRequest, toolHistory: [history("workspace.search")] })).toEqual([
      { code: "custom", path: ["toolHistory", 0, "toolName"], message: "Tool history must reference an offered tool" },
    ]);
  });

  it("reports repeated tool names once, and history of unoffered tools per entry", () => {
    const found = issues(modelRequestSchema, {
      ...fixture.modelRequest,
      tools: [tool("workspace.search"), tool("workspace.search"), tool("workspace.search")],
      toolHistory: [history("workspace.search"), history("workspace.read"), history("memory.update")],
    });
    expect(found.map((issue) => [issue.message, issue.path.join(".")])).toEqual([
      ["Model tool names must be unique", "tools"],
      ["Tool history must reference an offered tool", "toolHistory.1.toolName"],
      ["Tool history must reference an offered tool", "toolHistory.2.toolName"],
    ]);
  });

  it.each<[string, Record<string, unknown>, string[]]>([
    ["planning, high", { taskFamily: "planning", impact: "high" }, []],
    ["reviewOfRunId alone", { taskFamily: "planning", impact: "high", reviewOfRunId: "run-0" }, ["Only review requests may identify a primary run"]],
    ["review with its run", { taskFamily: "planning", impact: "high", purpose: "review", reviewOfRunId: "run-0" }, []],
    ["review without its run", { taskFamily: "planning", impact: "high", purpose: "review" }, ["Review requests must identify the primary run"]],
    ["primary with a run", { taskFamily: "planning", impact: "high", purpose: "primary", reviewOfRunId: "run-0" }, ["Only review requests may identify a primary run"]],
    ["unknown purpose and a run", { taskFamily: "planning", impact: "high", purpose: "audit", reviewOfRunId: "run-0" }, ["invalid_value"]],
    ["extra member", { taskFamily: "planning", impact: "high", extra: 1 }, ["unrecognized_keys"]],
  ])("routing %s", (_name, routing, expected) => {
    const found = issues(modelRequestSchema, { ...fixture.modelRequest, routing });
    expect(found.map((issue) => (issue.code === "custom" ? issue.message : issue.code))).toEqual(expected);
    for (const issue of found.filter((i) => i.code === "custom")) expect(issue.path).toEqual(["routing", "reviewOfRunId"]);
  });

  it("drops undeclared members of the request", () => {
    expect(parse(modelRequestSchema, { ...fixture.modelRequest, extra: 1 })).not.toHaveProperty("extra");
  });

  const image = { sourceId: "evidence-1", mediaType: "image/png", dataBase64: "iVBORw0KGgo=" };
  it.each<[string, unknown, string[]]>([
    ["four images", Array.from({ length: 4 }, () => image), []],
    ["five images", Array.from({ length: 5 }, () => image), ["too_big"]],
    ["a BMP", [{ ...image, mediaType: "image/bmp" }], ["invalid_value"]],
    ["empty data", [{ ...image, dataBase64: "" }], ["too_small"]],
  ])("image inputs: %s", (_name, imageInputs, expected) => {
    expect(codes(modelRequestSchema, { ...fixture.modelRequest, imageInputs })).toEqual(expected);
  });

  it("keeps base64 data untrimmed", () => {
    expect(parse(imageInputSchema, { ...image, dataBase64: " AA== " }).dataBase64).toBe(" AA== ");
  });
});

describe("model connections", () => {
  const pricing = (value: unknown) => codes(modelConnectionSchema, { ...fixture.modelConnection, pricing: value });
  const verifiedAt = fixture.at;

  it.each<[string, unknown, string[]]>([
    ["verified without sourceUrl", { status: "verified", inputCnyPerMillionTokens: 2, outputCnyPerMillionTokens: 8, verifiedAt }, []],
    ["subscription without sourceUrl", { status: "subscription", billingLabel: "包月", verifiedAt }, ["invalid_type"]],
    ["tiered with no tiers", { status: "verified_tiered", tiers: [], verifiedAt, sourceUrl: "https://p.test/price" }, ["too_small"]],
    ["unknown status", { status: "free" }, ["invalid_union"]],
    ["negative price", { status: "verified", inputCnyPerMillionTokens: -1, outputCnyPerMillionTokens: 8, verifiedAt }, ["too_small"]],
  ])("pricing %s", (_name, value, expected) => {
    expect(pricing(value)).toEqual(expected);
  });

  it("lets a blank retention note become the empty text", () => {
    const parsed = parse(modelConnectionSchema, {
      ...fixture.modelConnection,
      dataPolicy: { ...fixture.modelConnection.dataPolicy, retentionNote: "   " },
    });
    expect(parsed.dataPolicy.retentionNote).toBe("");
  });
});

describe("model stream events", () => {
  const usage = { type: "usage", inputTokens: 10, outputTokens: 5, costCny: 0.01, costStatus: "calculated" };
  it.each<[string, unknown, string[]]>([
    ["costCny null", { ...usage, costCny: null, costStatus: "pricing_unverified" }, []],
    ["negative costCny", { ...usage, costCny: -0.01 }, ["too_small"]],
    ["fractional tokens", { ...usage, inputTokens: 1.5 }, ["invalid_type"]],
    ["empty text delta", { type: "text_delta", text: "" }, []],
    ["unknown type", { type: "heartbeat" }, ["invalid_union"]],
    ["failed with its code", { type: "failed", code: "transport_error", message: "" }, []],
  ])("%s", (_name, event, expected) => {
    expect(codes(modelStreamEventSchema, event)).toEqual(expected);
  });
});

describe("capabilities and skill plans", () => {
  const many = <T>(n: number, item: T) => Array.from({ length: n }, () => item);

  it.each<[string, z.ZodType, unknown, string[]]>([
    ["route with nine candidates", capabilityRouteSchema, { ...fixture.route, candidates: many(9, fixture.candidate) }, ["too_big"]],
    ["route with no selection", capabilityRouteSchema, { ...fixture.route, selections: [] }, ["too_small"]],
    ["route with three selections", capabilityRouteSchema, { ...fixture.route, selections: many(3, fixture.selection) }, []],
    ["route with four selections", capabilityRouteSchema, { ...fixture.route, selections: many(4, fixture.selection) }, ["too_big"]],
    ["route version 1 as a number", capabilityRouteSchema, { ...fixture.route, version: 1 }, ["invalid_type"]],
    ["plan with an unknown tool", skillPlanSchema, { ...fixture.skillPlan, allowedTools: ["shell.exec"] }, ["invalid_value"]],
    ["plan listing a tool twice", skillPlanSchema, { ...fixture.skillPlan, allowedTools: ["workspace.read", "workspace.read"] }, []],
    ["plan with blank instructions", skillPlanSchema, { ...fixture.skillPlan, systemInstructions: " " }, []],
    ["plan with empty instructions", skillPlanSchema, { ...fixture.skillPlan, systemInstructions: "" }, ["too_small"]],
    ["plan with blank destination", skillPlanSchema, { ...fixture.skillPlan, proposedDestination: "  " }, ["too_small"]],
    ["manifest priority 101", capabilityManifestSchema, { ...fixture.manifest, priority: 101 }, ["too_big"]],
    ["manifest priority 50.5", capabilityManifestSchema, { ...fixture.manifest, priority: 50.5 }, ["invalid_type"]],
    ["manifest with 13 tools", capabilityManifestSchema, { ...fixture.manifest, toolNames: many(13, "workspace.read") }, ["too_big"]],
    ["manifest with an extra member", capabilityManifestSchema, { ...fixture.manifest, extra: 1 }, ["unrecognized_keys"]],
    ["evidence not immutable", sourceEvidenceSchema, { ...fixture.sourceEvidence, immutable: false }, ["invalid_value"]],
    ["negative candidate score", capabilityCandidateSchema, { ...fixture.candidate, score: -3 }, []],
  ])("%s", (_name, schema, value, expected) => {
    expect(codes(schema, value)).toEqual(expected);
  });

  it("drops undeclared members of source evidence", () => {
    expect(parse(sourceEvidenceSchema, { ...fixture.sourceEvidence, note: 1 })).not.toHaveProperty("note");
  });
});
