// The model-access grant: the AI service's permission for one run to use its
// relay. A grant serves that run only and is never stored.
import { constant, enumeration, parse, rawText, recordIdSchema, text, timestampSchema, url } from "@quorvellin/contracts";
import * as z from "zod";

export const modelAccessGrantSchema = z.object({
  version: constant("1"),
  grantId: recordIdSchema,
  runId: recordIdSchema,
  transport: enumeration(["direct_ephemeral", "stateless_relay"]),
  providerId: recordIdSchema,
  modelId: recordIdSchema,
  endpoint: url(),
  bearerToken: rawText(16, 8192),
  issuedAt: timestampSchema,
  expiresAt: timestampSchema,
  disclosure: z.object({
    destinationLabel: text(1, 120),
    transitLabel: text(1, 160),
    retentionLabel: text(1, 160),
  }),
});
export type ModelAccessGrant = z.output<typeof modelAccessGrantSchema>;

/** The grant, checked against its schema and its validity period at `now`. */
export function parseModelAccessGrant(value: unknown, now: Date): ModelAccessGrant {
  const grant = parse(modelAccessGrantSchema, value);
  const issuedAt = Date.parse(grant.issuedAt);
  const expiresAt = Date.parse(grant.expiresAt);
  if (!(issuedAt < expiresAt)) throw new Error("Model access grant period is invalid");
  if (!(now.getTime() < expiresAt)) throw new Error("Model access grant has expired");
  return grant;
}
