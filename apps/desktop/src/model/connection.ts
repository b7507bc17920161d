// How connections are named in local storage and where their keys live.
import type { ModelConnection } from "@quorvellin/contracts";

/** The secret-store names tried for a provider's key, in order. */
export function modelApiKeyNames(providerId: string): string[] {
  const family = providerId === "glm-coding" ? "glm" : providerId;
  const primary = `model-api-key-${family}`;
  return family === "glm" ? [primary, "model-api-key-glm-coding"] : [primary];
}

export function connectionKey(connection: Pick<ModelConnection, "providerId" | "modelId">): string {
  return `${connection.providerId}:${connection.modelId}`;
}

/** As `connectionKey`, with the GLM coding plan counted as GLM. */
export function connectionFamilyKey(connection: Pick<ModelConnection, "providerId" | "modelId">): string {
  const providerId = connection.providerId === "glm-coding" ? "glm" : connection.providerId;
  return `${providerId}:${connection.modelId}`;
}
