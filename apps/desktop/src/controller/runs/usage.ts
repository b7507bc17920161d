// The usage of one request: its main run, consultations, repair and review
// added together, so the main run's ledger row carries the whole request.
// One unpriced part leaves the whole request unpriced.
import { addAttemptUsage } from "../../model/modelAttempt";
import type { UsageEvent } from "../../model/modelAttempt";
import type { ModelRunFinishRequest } from "../../infrastructure/nativeCommandTypes";

/** The sum of a request's usage so far and one more part; the first part seen is taken as it is. */
export function addUsage(total: UsageEvent | undefined, part: UsageEvent | null | undefined): UsageEvent | undefined {
  return addAttemptUsage(total ?? null, part ?? null) ?? undefined;
}

export type UsageMembers = Pick<ModelRunFinishRequest, "inputTokens" | "outputTokens" | "costCny" | "costStatus">;

/**
 * The usage members of `finish_model_run`: none without usage; a cost only
 * when the whole request is priced, as the ledger refuses a cost marked
 * unverified and a calculated status without a cost.
 */
export function usageMembers(usage: UsageEvent | undefined): UsageMembers {
  if (usage === undefined) return {};
  const priced = usage.costStatus === "calculated" && usage.costCny !== null;
  return {
    inputTokens: usage.inputTokens,
    outputTokens: usage.outputTokens,
    ...(priced ? { costCny: usage.costCny as number, costStatus: "calculated" as const } : { costStatus: "pricing_unverified" as const }),
  };
}
