// Pages of tests that are not about the consent to cloud processing open as
// after an earlier consent, so its dialog does not open by itself over them.
import type { Page } from "playwright-core";

export const cloudConsentKey = "quorvellin:cloud-ai-consent-v1";

export async function consentGiven(page: Page): Promise<void> {
  await page.addInitScript((key) => localStorage.setItem(key, "accepted"), cloudConsentKey);
}
