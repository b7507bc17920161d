// What one request sends where, as the family is shown before a run.
import { modelDataDisclosureSchema, modelRequestSchema, parse } from "@quorvellin/contracts";
import type { ModelDataDisclosure } from "@quorvellin/contracts";

export function describeDataDisclosure(request: unknown): ModelDataDisclosure {
  const parsed = parse(modelRequestSchema, request);
  const categories: ModelDataDisclosure["dataCategories"] = ["system_instructions", "task_text"];
  if ((parsed.attachmentFragments ?? []).length > 0) categories.push("attachment_fragments");
  if ((parsed.imageInputs ?? []).length > 0) categories.push("images");
  return parse(modelDataDisclosureSchema, {
    providerId: parsed.model.providerId,
    modelId: parsed.model.modelId,
    destinationLabel: parsed.model.dataPolicy.destinationLabel,
    region: parsed.model.dataPolicy.region,
    endpointOrigin: new URL(parsed.model.endpoint).origin,
    dataCategories: categories,
    estimatedMaxCostCny: parsed.maxCostCny,
  });
}
