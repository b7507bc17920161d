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
  /** Run the host with a working credential store. */
  secretSession?: boolean;
}

/** The same, with the host's outside connections routed to the model fakes (and further variables of the host). */
export function useBrowserHostAndFakes(
  label: string,
  env: Record<string, string> = {},
  options: FakesOptions = {},
): BrowserHostAndFakes {
  const suite = {} as BrowserHostAndFakes;
  beforeAll(async () => {
    suite.fakes = await startModelFakes({ weixin: options.weixin });
    suite.browser = await launchChromium();
    suite.profile = createProfile(label);
    suite.host = await startHost(suite.profile, {
      env: { ...suite.fakes.env, ...env },
      secretSession: options.secretSession,
    });
    await configureWorkspace(suite.host, join(suite.profile.home, "学习空间"));
  });
  afterAll(async () => {
    await suite.host?.stop();
    await suite.browser?.close();
    await suite.fakes?.close();
    suite.profile?.remove();
  });
  return suite;
}
