// The phone-upload dialog of the page, inside a network namespace with a
// home-network address: opening it starts a session with a QR code, a photo
// sent from the phone page is attached once, and closing cancels the session.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { consentGiven } from "./support/consent";
import { createProfile, programPath, startHost } from "./support/headlessHost";
import type { Profile, RunningHost } from "./support/headlessHost";
import { canCreateNamespaces, createLanNamespace, lanAddress } from "./support/lanNamespace";
import type { LanNamespace } from "./support/lanNamespace";
import { pngOf } from "./support/mediaFixtures";
import { call, controller, openWithHook } from "./support/pageHook";

interface PhoneView {
  productStateLoaded: boolean;
  workspaceUsable: boolean;
  phoneUploadOpen: boolean;
  phoneUploadStatus: string;
  phoneUploadSession: { sessionId: string; uploadUrl: string; status: string } | null;
  phoneUploadQr: string;
  attachedImageEvidence: { evidence: { displayName: string }; mediaType: string }[];
}

describe.skipIf(!existsSync(programPath) || !canCreateNamespaces())("the phone-upload dialog", () => {
  let namespace: LanNamespace;
  let profile: Profile;
  let host: RunningHost;
  let browser: Browser;

  beforeAll(async () => {
    namespace = createLanNamespace("dialog");
    profile = createProfile("phone-dialog");
    host = await startHost(profile, { prefix: namespace.prefix });
    const configured = namespace.command(host, "configure_workspace_location", {
      request: { rootPath: join(profile.home, "学习空间"), students: [{ id: "student-local", displayName: "孩子1" }] },
    });
    expect(configured.error).toBeUndefined();
    browser = await chromium.launch({
      executablePath: namespace.chromium,
      headless: true,
      args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-sync"],
    });
  });

  afterAll(async () => {
    await browser?.close();
    await host?.stop();
    profile?.remove();
    namespace?.remove();
  });

  it("opens a session, attaches the phone's photo once and cancels the session on close", async () => {
    const page = await browser.newPage();
    await consentGiven(page);
    await openWithHook(page, host.url);
    const view = () => controller<PhoneView>(page);
    await expect.poll(async () => (await view()).productStateLoaded && (await view()).workspaceUsable, { timeout: 15_000 }).toBe(true);

    await call(page, "startPhoneUpload");
    const opened = await view();
    expect(opened).toMatchObject({ phoneUploadOpen: true, phoneUploadStatus: "active", phoneUploadSession: { status: "active" } });
    expect(opened.phoneUploadSession?.uploadUrl.startsWith(`http://${lanAddress}:`)).toBe(true);
    expect(opened.phoneUploadQr.startsWith("data:image/png;base64,")).toBe(true);

    const phone = await browser.newPage();
    await phone.goto(opened.phoneUploadSession!.uploadUrl);
    await phone.setInputFiles("#file", { name: "错题.png", mimeType: "image/png", buffer: pngOf(800, 600, 2_048) });
    await phone.click("#send");
    await expect.poll(() => phone.textContent("#status"), { timeout: 15_000 }).toBe("已加密发送，可以回到电脑继续使用。");
    await phone.close();

    // The 1 s polling sees the photo, attaches it and stops with the completed session.
    await expect.poll(async () => (await view()).phoneUploadSession?.status, { timeout: 10_000 }).toBe("complete");
    await page.waitForTimeout(2_500);
    const received = await view();
    expect(received.attachedImageEvidence.map((image) => [image.evidence.displayName, image.mediaType])).toEqual([["错题.png", "image/png"]]);

    const sessionId = received.phoneUploadSession!.sessionId;
    await call(page, "closePhoneUpload");
    expect(await view()).toMatchObject({ phoneUploadOpen: false, phoneUploadStatus: "idle", phoneUploadSession: null, phoneUploadQr: "" });
    await expect
      .poll(() => namespace.command(host, "phone_upload_session_status", { request: { sessionId } }).error ?? "", { timeout: 5_000 })
      .not.toBe("");
    await page.close();
  });
});
