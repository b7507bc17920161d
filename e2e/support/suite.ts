// One browser and one headless host in a fresh profile for the tests of one
// `describe`: started before the first test, stopped after the last. The
// workspace is set up in the profile's home, so that the first-start setup
// dialog does not stand over the page.
import { join } from "node:path";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import { launchChromium } from "./chromium";
import { createProfile, startHost } from "./headlessHost";
import { configureWorkspace } from "./pageHook";
import type { Profile, RunningHost } from "./headlessHost";
import { startModelFakes } from "./modelFakes";
import type { ModelFakes } from "./modelFakes";

export interface BrowserAndHost {
  browser: Browser;
  profile: Profile;
  host: RunningHost;
}

export function useBrowserAndHost(label: string): BrowserAndHost {
  const suite = {} as BrowserAndHost;
  beforeAll(async () => {
    suite.browser = await launchChromium();
    suite.profile = createProfile(label);
    suite.host = await startHost(suite.profile);
    await configureWorkspace(suite.host, join(suite.profile.home, "学习空间"));
  });
  afterAll(async () => {
    await suite.host?.stop();
    await suite.browser?.close();
    suite.profile?.remove();
  });
  return suite;
}

export interface BrowserHostAndFakes extends BrowserAndHost {
  fakes: ModelFakes;
}

export interface FakesOptions {
  /** Also fake the WeChat bot service and its media CDN. */
  weixin?: boolean;
  /** Also fake the host of outside skill documents. */
  skillSource?: boolean;
  /** Run the host with a working credential store. */
  secretSession?: boolean;
}

/** Model fakes (and the WeChat fake when asked), a headless host routed to them in a fresh profile, and Chromium. */
export interface FakesHostAndBrowser extends BrowserHostAndFakes {
  /** Ends all four; what failed to start is skipped. */
  stop(): Promise<void>;
}

export async function startFakesHostAndBrowser(
  label: string,
  env: Record<string, string> = {},
  options: FakesOptions = {},
): Promise<FakesHostAndBrowser> {
  const started = {} as Partial<BrowserHostAndFakes>;
  const stop = async () => {
    await started.browser?.close();
    await started.host?.stop();
    await started.fakes?.close();
    started.profile?.remove();
  };
  try {
    started.fakes = await startModelFakes({ weixin: options.weixin, skillSource: options.skillSource });
    started.profile = createProfile(label);
    started.host = await startHost(started.profile, {
      env: { ...started.fakes.env, ...env },
      secretSession: options.secretSession,
    });
    started.browser = await launchChromium();
  } catch (reason) {
    await stop();
    throw reason;
  }
  return { ...(started as BrowserHostAndFakes), stop };
}

/** The same, for the tests of one `describe`, with the workspace set up (and further variables of the host). */
export function useBrowserHostAndFakes(
  label: string,
  env: Record<string, string> = {},
  options: FakesOptions = {},
): BrowserHostAndFakes {
  const suite = {} as BrowserHostAndFakes;
  let stop: (() => Promise<void>) | undefined;
  beforeAll(async () => {
    const { stop: stopAll, ...started } = await startFakesHostAndBrowser(label, env, options);
    stop = stopAll;
    Object.assign(suite, started);
    await configureWorkspace(suite.host, join(suite.profile.home, "学习空间"));
  });
  afterAll(async () => {
    // A test that restarted the host left its own in `suite.host`.
    await suite.host?.stop();
    await stop?.();
  });
  return suite;
}
