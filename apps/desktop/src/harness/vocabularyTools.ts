// Words the family asked to keep, saved to the student's review queue. A term
// the student already has is not refused here: the gateway skips it.
import { normalizeTerm } from "@quorvellin/domain";
import { ToolBroker } from "@quorvellin/harness";
import type { ToolCall } from "@quorvellin/harness";
import { objectArguments, occurredAt, systemClock } from "./toolArguments";
import type { Clock } from "./toolArguments";

export interface VocabularyAddItem {
  term: string;
  meaning: string;
  sourceSentence?: string;
  sourceTitle?: string;
  phonetic?: string;
  partOfSpeech?: string;
}
export interface VocabularyAddRequest extends ToolCall {
  items: VocabularyAddItem[];
  occurredAt: string;
}
export interface VocabularyAddResult {
  addedTerms: string[];
  skippedTerms: string[];
}
export interface VocabularyGateway {
  add(request: VocabularyAddRequest): Promise<VocabularyAddResult>;
}

const optionalMembers = [
  ["sourceSentence", 4000],
  ["sourceTitle", 240],
  ["phonetic", 160],
  ["partOfSpeech", 80],
] as const;

function requiredText(value: unknown, member: string, limit: number): string {
  const text = typeof value === "string" ? value.trim() : "";
  if (text === "" || text.length > limit) throw new Error(`Vocabulary ${member} is invalid`);
  return text;
}

function checkedItems(items: unknown): VocabularyAddItem[] {
  if (!Array.isArray(items) || items.length < 1 || items.length > 20) {
    throw new Error("Vocabulary add requires between one and twenty items");
  }
  const seen = new Set<string>();
  return items.map((element: unknown, index) => {
    const n = index + 1;
    if (typeof element !== "object" || element === null || Array.isArray(element)) {
      throw new Error(`Vocabulary item ${n} is required`);
    }
    const item = element as Record<string, unknown>;
    const term = requiredText(item.term, "term", 120);
    const key = normalizeTerm(term);
    if (key === "" || seen.has(key)) throw new Error(`Vocabulary item ${n} is empty or duplicated`);
    seen.add(key);
    const optional: Partial<VocabularyAddItem> = {};
    for (const [member, limit] of optionalMembers) {
      const value = item[member];
      if (value === undefined || value === null || value === "") continue;
      optional[member] = requiredText(value, member, limit);
    }
    return { term, meaning: requiredText(item.meaning, "meaning", 2000), ...optional };
  });
}

export function createVocabularyTools(gateway: VocabularyGateway, now: Clock = systemClock): ToolBroker {
  const broker = new ToolBroker();
  broker.register({
    name: "vocabulary.add",
    risk: "write",
    effect: "reversible_workspace_write",
    execute: (call) => {
      const args = objectArguments(call, "Vocabulary add arguments is required");
      return gateway.add({ ...call, items: checkedItems(args.items), occurredAt: occurredAt(now) });
    },
  });
  return broker;
}
