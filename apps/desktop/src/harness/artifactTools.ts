// Saving an answer as an artifact, and accepting or reverting one. The
// controller runs these itself; a model never does.
import { artifactRecordSchema, parse } from "@quorvellin/contracts";
import { ToolBroker } from "@quorvellin/harness";
import type {
  ArtifactMutationRequest,
  ArtifactMutationResult,
  ArtifactProposalRequest,
  ArtifactProposalResult,
} from "../infrastructure/nativeCommandTypes";
import type { ToolArguments } from "./toolArguments";

export interface ArtifactGateway {
  propose(request: ArtifactProposalRequest): Promise<ArtifactProposalResult>;
  accept(request: ArtifactMutationRequest): Promise<ArtifactMutationResult>;
  revert(request: ArtifactMutationRequest): Promise<ArtifactMutationResult>;
}

function requireTexts(args: ToolArguments, members: readonly string[], kind: string): void {
  for (const member of members) {
    const value = args[member];
    if (typeof value !== "string" || value === "") throw new Error(`Invalid artifact ${kind} field: ${member}`);
  }
}

const proposalMembers = ["workspaceId", "studentId", "runId", "toolCallId", "occurredAt"] as const;
const mutationMembers = [
  "workspaceId",
  "studentId",
  "artifactId",
  "runId",
  "toolCallId",
  "mutationId",
  "idempotencyKey",
  "occurredAt",
] as const;

export function checkArtifactProposal(value: unknown): ArtifactProposalRequest {
  if (typeof value !== "object" || value === null) throw new Error("Artifact proposal arguments are required");
  const args = value as ToolArguments;
  requireTexts(args, proposalMembers, "proposal");
  const artifact = parse(artifactRecordSchema, args.artifact);
  if (artifact.workspaceId !== args.workspaceId || artifact.studentId !== args.studentId) {
    throw new Error("Artifact proposal scope does not match its artifact");
  }
  if (artifact.status !== "proposed" || artifact.content === undefined) {
    throw new Error("Artifact proposal requires validated proposed content");
  }
  return { ...(args as unknown as ArtifactProposalRequest), artifact };
}

export function checkArtifactMutation(value: unknown): ArtifactMutationRequest {
  if (typeof value !== "object" || value === null) throw new Error("Artifact mutation arguments are required");
  requireTexts(value as ToolArguments, mutationMembers, "mutation");
  return value as ArtifactMutationRequest;
}

export function createArtifactTools(gateway: ArtifactGateway): ToolBroker {
  const broker = new ToolBroker();
  broker.register({
    name: "artifact.propose",
    risk: "write",
    execute: (call) => gateway.propose(checkArtifactProposal(call.arguments)),
  });
  broker.register({
    name: "artifact.accept",
    risk: "write",
    execute: (call) => gateway.accept(checkArtifactMutation(call.arguments)),
  });
  broker.register({
    name: "artifact.revert",
    risk: "write",
    execute: (call) => gateway.revert(checkArtifactMutation(call.arguments)),
  });
  return broker;
}
