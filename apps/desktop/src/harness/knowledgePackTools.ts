// Look-ups in the installed, signed English knowledge pack.
import { ToolBroker } from "@quorvellin/harness";
import type { KnowledgePackSearchHit } from "../infrastructure/nativeCommandTypes";
import { objectArguments } from "./toolArguments";

export interface LexiconLookupRequest {
  workspaceId: string;
  studentId: string;
  query: string;
  limit: number;
}
export interface LexiconLookupResult {
  state: "ready" | "missing" | "unavailable";
  packId: string;
  results: KnowledgePackSearchHit[];
}
export interface KnowledgePackGateway {
  lookup(request: LexiconLookupRequest): Promise<LexiconLookupResult>;
}

export function createKnowledgePackTools(gateway: KnowledgePackGateway): ToolBroker {
  const broker = new ToolBroker();
  broker.register({
    name: "english.lexicon.lookup",
    risk: "read",
    effect: "local_read",
    execute: (call) => {
      const args = objectArguments(call, "English lexicon lookup arguments are required");
      const query = typeof args.query === "string" ? args.query.trim() : "";
      if (query === "" || query.length > 120) throw new Error("English lexicon lookup query is invalid");
      const limit = args.limit ?? 8;
      if (typeof limit !== "number" || !Number.isInteger(limit) || limit < 1 || limit > 20) {
        throw new Error("English lexicon lookup limit is invalid");
      }
      return gateway.lookup({ workspaceId: call.workspaceId, studentId: call.studentId, query, limit });
    },
  });
  return broker;
}
