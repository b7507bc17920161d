// The manifest of an outside skill: its schema and the reading of a value
// as one. A manifest is instruction text only; nothing in it runs.
import * as z from "zod";
import { items, oneOf, trimmed } from "./schemaKinds";
import { validate } from "./validation";

export const skillManifestMetadataSchema = z.strictObject({
  displayName: trimmed(1, 200),
  description: trimmed(1, 4000).optional(),
  author: trimmed(1, 200).optional(),
  tags: items(trimmed(1, 64), 0, 32).optional(),
  locale: trimmed(2, 35).optional(),
});
export type SkillManifestMetadata = z.output<typeof skillManifestMetadataSchema>;

export const skillManifestSchema = z.strictObject({
  schemaVersion: z.literal(2),
  id: trimmed(1, 128, { pattern: /^[a-z0-9]+(?:[._-][a-z0-9]+)*$/u }),
  version: trimmed(0, undefined, {
    pattern: /^\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?$/u,
    patternMessage: "version must be a semantic version",
  }),
  source: oneOf(["official", "third_party", "family_private"]),
  instructions: items(trimmed(1, 100000), 1, 128),
  capabilities: items(
    trimmed(1, 128, {
      pattern: /^[a-z][a-z0-9]*(?:[._:-][a-z0-9]+)*$/u,
      patternMessage: "capabilities must be declarative identifiers",
    }),
    0,
    128,
  ),
  metadata: skillManifestMetadataSchema,
});
export type SkillManifest = z.output<typeof skillManifestSchema>;

/** The manifest with trimmed texts; a refused value raises a `ValidationError` listing every violation. */
export function parseSkillManifest(value: unknown): SkillManifest {
  return validate(skillManifestSchema, value);
}
