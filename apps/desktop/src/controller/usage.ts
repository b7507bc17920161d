// The usage of one request: its main run, consultations, repair and review
// added together, so the main run's ledger row carries the whole request.
// One unpriced part leaves the whole request unpriced.
import type { CostStatus } from "@quorvellin/contracts";
import type { ModelRunFinishRequest } from "../infrastructure/nativeCommandTypes";

export interface RunUsage {
  inputTokens: number;
  outputTokens: number;
  costCny: number | null;
  costStatus: CostStatus;
}

/** The sum of two usages; the first one seen is taken as it is. */
export function addUsage(total: RunUsage | undefined, part: RunUsage | undefined): RunUsage | undefined {
  if (part === undefined) return total;
  const next = { inputTokens: part.inputTokens, outputTokens: part.outputTokens, costCny: part.costCny, costStatus: part.costStatus };
  if (total === undefined) return next;
  return {
    inputTokens: total.inputTokens + next.inputTokens,
    outputTokens: total.outputTokens + next.outputTokens,
    costCny: total.costCny !== null && next.costCny !== null ? total.costCny + next.costCny : null,
    costStatus: total.costStatus === "calculated" && next.costStatus === "calculated" ? "calculated" : "pricing_unverified",
  };
}

export type UsageMembers = Pick<ModelRunFinishRequest, "inputTokens" | "outputTokens" | "costCny" | "costStatus">;

/**
 * The usage members of `finish_model_run`: none without usage; a cost only
 * when the whole request is priced, as the ledger refuses a cost marked
 * unverified and a calculated status without a cost.
 */
export function usageMembers(usage: RunUsage | undefined): UsageMembers {
  if (usage === undefined) return {};
  const priced = usage.costStatus === "calculated" && usage.costCny !== null;
  return {
    inputTokens: usage.inputTokens,
    outputTokens: usage.outputTokens,
    ...(priced ? { costCny: usage.costCny as number, costStatus: "calculated" as const } : { costStatus: "pricing_unverified" as const }),
  };
}
