// The model runtime: one router with the managed provider and the three
// direct providers. Inside the desktop shell every call goes through the
// shell's HTTP bridge and provider keys come from the system's secret store,
// read anew for every run.
import { createGlmAdapter, createGlmCodingAdapter, createQwenAdapter, ModelRouter, pageFetch } from "@quorvellin/models";
import type { ModelHttpFetch } from "@quorvellin/models";
import { pageBackEnd } from "../infrastructure/nativeCommands";
import { shellFetch } from "../infrastructure/shellHttp";
import { modelApiKeyNames } from "./connection";
import { applicationVersion, createPlatformProvider, defaultApiBaseUrl } from "./platform";

/** What the runtime needs of its host: an HTTP function and the secret store's reader. */
export interface ModelRuntimeHost {
  fetch: ModelHttpFetch;
  readSecret(key: string): Promise<string | null>;
}

const shellHost: ModelRuntimeHost = { fetch: shellFetch, readSecret: (key) => pageBackEnd.commands.secretStore.read(key) };

function keyReader(host: ModelRuntimeHost | undefined, providerId: string) {
  return async (): Promise<string | undefined> => {
    if (host === undefined) return undefined;
    for (const name of modelApiKeyNames(providerId)) {
      const value = await host.readSecret(name);
      if (value !== null && value !== "") return value;
    }
    return undefined;
  };
}

export function createModelRuntime(
  insideShell: boolean,
  onRunFinished?: () => Promise<void>,
  host: ModelRuntimeHost = shellHost,
): ModelRouter {
  const shell = insideShell ? host : undefined;
  const fetch = shell?.fetch ?? pageFetch;
  const router = new ModelRouter();
  router.register(
    createPlatformProvider({
      apiBaseUrl: defaultApiBaseUrl,
      applicationVersion,
      fetch,
      ...(onRunFinished === undefined ? {} : { onRunFinished }),
    }),
  );
  router.register(createQwenAdapter({ getApiKey: keyReader(shell, "qwen"), fetch }));
  router.register(createGlmAdapter({ getApiKey: keyReader(shell, "glm"), fetch }));
  router.register(createGlmCodingAdapter({ getApiKey: keyReader(shell, "glm-coding"), fetch }));
  return router;
}
