// What a usage report costs, from the connection's published prices.
import type { ModelConnection } from "@quorvellin/contracts";

function rates(connection: ModelConnection, inputTokens: number, outputTokens: number) {
  const pricing = connection.pricing;
  switch (pricing.status) {
    case "verified":
      return pricing;
    case "verified_tiered":
      return pricing.tiers.find(
        (tier) =>
          (tier.maxInputTokens === undefined || tier.maxInputTokens >= inputTokens) &&
          (tier.maxOutputTokens === undefined || tier.maxOutputTokens >= outputTokens),
      );
    default:
      return undefined;
  }
}

/** Cost in yuan, rounded to 6 places; null when the pricing is unverified, a subscription or no tier fits. */
export function computeCostCny(connection: ModelConnection, inputTokens: number, outputTokens: number): number | null {
  const rate = rates(connection, inputTokens, outputTokens);
  if (rate === undefined) return null;
  const cost = (inputTokens * rate.inputCnyPerMillionTokens + outputTokens * rate.outputCnyPerMillionTokens) / 1_000_000;
  return Math.round(cost * 1_000_000) / 1_000_000;
}
