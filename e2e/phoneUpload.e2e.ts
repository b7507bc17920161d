// The phone page in Chromium on the session's home-network address, inside a
// network namespace of the test's own: the key leaves the address at once, a
// plain-http page encrypts with /crypto.js, a secure origin with WebCrypto,
// and either envelope is stored, listed and loaded back by the back end.
import { execFileSync } from "node:child_process";
import { webcrypto } from "node:crypto";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { createProfile, programPath, startHost } from "./support/headlessHost";
import type { Profile, RunningHost } from "./support/headlessHost";
import { canCreateNamespaces, createLanNamespace } from "./support/lanNamespace";
import type { LanNamespace } from "./support/lanNamespace";

interface Session {
  sessionId: string;
  uploadUrl: string;
  status: string;
  uploadedCount: number;
  uploaded: { evidenceId: string; displayName: string; mediaType: string; byteLength: number }[];
}

const png = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.from("一张题目的照片")]);
const texts = {
  sent: "已加密发送，可以回到电脑继续使用。",
  invalidLink: "本次加密链接无效，请回到电脑重新扫码。",
  noFile: "请先选择或拍摄图片",
  expired: "上传会话已失效，请回到电脑重新扫码",
};

function launch(namespace: LanNamespace, extraArgs: string[] = []): Promise<Browser> {
  return chromium.launch({
    executablePath: namespace.chromium,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", ...extraArgs],
  });
}

describe.skipIf(!existsSync(programPath) || !canCreateNamespaces())("the phone upload page", () => {
  let namespace: LanNamespace;
  let profile: Profile;
  let host: RunningHost;
  let browser: Browser;
  let root: string;

  function command<T>(name: string, request: object): T {
    const answer = namespace.command(host, name, { request });
    expect(answer.error).toBeUndefined();
    return answer.ok as T;
  }
  function start(): Session {
    return command<Session>("start_phone_upload_session", { workspaceId: "workspace-1", studentId: "student-1" });
  }
  async function openLink(target: Browser, session: Session): Promise<Page> {
    const page = await target.newPage();
    await page.goto(session.uploadUrl);
    return page;
  }
  async function sendFile(page: Page, name: string): Promise<void> {
    await page.setInputFiles("#file", { name, mimeType: "image/png", buffer: png });
    await page.click("#send");
    await expect.poll(() => page.textContent("#status"), { timeout: 15_000 }).toBe(texts.sent);
  }
  function expectStored(session: Session, displayName: string): void {
    const status = command<Session>("phone_upload_session_status", { sessionId: session.sessionId });
    expect(status.status).toBe("complete");
    expect(status.uploaded[0]?.displayName).toBe(displayName);
    const image = command<{ dataBase64: string; mediaType: string }>("load_phone_uploaded_image", {
      sessionId: session.sessionId,
      workspaceId: "workspace-1",
      studentId: "student-1",
      evidenceId: status.uploaded[0]?.evidenceId,
    });
    expect(image.mediaType).toBe("image/png");
    expect(Buffer.from(image.dataBase64, "base64").equals(png)).toBe(true);
  }

  beforeAll(async () => {
    namespace = createLanNamespace("phone");
    profile = createProfile("phone-upload");
    host = await startHost(profile, { prefix: namespace.prefix });
    root = join(profile.home, "学习空间");
    command("configure_workspace_location", { rootPath: root, students: [{ id: "student-1", displayName: "小明" }] });
    execFileSync("sqlite3", [
      join(profile.dataDirectory, "quorvellin.db"),
      "INSERT INTO workspaces (id, name, current_student_id, created_at, updated_at, payload_json) VALUES ('workspace-1', '家', 'student-1', 't', 't', '{}');" +
        "INSERT INTO students (id, workspace_id, display_name, grade, created_at, updated_at, payload_json) VALUES ('student-1', 'workspace-1', '小明', '高一', 't', 't', '{}');",
    ]);
    browser = await launch(namespace);
  });

  afterAll(async () => {
    await browser?.close();
    await host?.stop();
    profile?.remove();
    namespace?.remove();
  });

  it("on the LAN address encrypts with /crypto.js and the photo is stored and loaded back", async () => {
    const session = start();
    expect(session.uploadUrl.startsWith("http://192.168.50.2:")).toBe(true);
    const page = await openLink(browser, session);
    const bare = session.uploadUrl.slice(0, session.uploadUrl.indexOf("#"));
    expect(page.url()).toBe(bare);
    expect(await page.evaluate(() => history.length > 0 && !location.href.includes("key="))).toBe(true);
    expect(await page.evaluate(() => window.isSecureContext || typeof crypto.subtle !== "undefined")).toBe(false);
    await sendFile(page, "题目.png");
    expect(await page.evaluate(() => (window as { __quorvellinCryptoEngine?: string }).__quorvellinCryptoEngine)).toBe(
      "noble-aes-gcm-fallback",
    );
    expect(await page.inputValue("#file")).toBe("");
    expect(await page.isDisabled("#send")).toBe(true);
    expectStored(session, "题目.png");
    const files = join(root, "小明", "00_收件箱", "手机上传");
    expect(existsSync(files)).toBe(true);

    await page.reload();
    expect(await page.textContent("body")).toBe(texts.expired);
    await page.close();
  });

  it("a reload before any attempt shows the invalid-link text; sending without a file asks for one", async () => {
    const session = start();
    const page = await openLink(browser, session);
    await page.click("#send");
    expect(await page.textContent("#status")).toBe(texts.noFile);
    expect(await page.isEnabled("#send")).toBe(true);
    await page.reload();
    expect(await page.textContent("#status")).toBe(texts.invalidLink);
    expect(await page.isDisabled("#send")).toBe(true);
    expect(await page.evaluate(() => getComputedStyle(document.getElementById("status")!).color)).toBe("rgb(163, 63, 50)");
    await page.close();
  });

  it("as a secure origin encrypts with WebCrypto", async () => {
    const session = start();
    const origin = new URL(session.uploadUrl).origin;
    const secure = await launch(namespace, [`--unsafely-treat-insecure-origin-as-secure=${origin}`]);
    try {
      const page = await openLink(secure, session);
      await sendFile(page, "C:\\相册\\试卷.png");
      expect(await page.evaluate(() => (window as { __quorvellinCryptoEngine?: string }).__quorvellinCryptoEngine)).toBe(
        "webcrypto-aes-gcm",
      );
      expectStored(session, "试卷.png");
    } finally {
      await secure.close();
    }
  });

  it("an envelope sealed by Node's WebCrypto opens natively", async () => {
    const session = start();
    const key = Buffer.from(new URL(session.uploadUrl).hash.slice("#key=".length), "base64url");
    const metadata = Buffer.from(JSON.stringify({ displayName: "node.png", mediaType: "image/png" }));
    const length = Buffer.alloc(4);
    length.writeUInt32BE(metadata.length);
    const plaintext = Buffer.concat([Buffer.from("QVUPIMG1"), length, metadata, png]);
    const nonce = webcrypto.getRandomValues(new Uint8Array(12));
    const cryptoKey = await webcrypto.subtle.importKey("raw", key, "AES-GCM", false, ["encrypt"]);
    const sealed = await webcrypto.subtle.encrypt(
      { name: "AES-GCM", iv: nonce, additionalData: Buffer.from("quorvellin-phone-upload-v1"), tagLength: 128 },
      cryptoKey,
      plaintext,
    );
    const body = Buffer.concat([Buffer.from("QVUPGCM1"), nonce, Buffer.from(sealed)]);
    const page = await openLink(browser, session);
    const status = await page.evaluate(async (bytes) => {
      const response = await fetch(location.pathname + "/upload", {
        method: "POST",
        headers: { "Content-Type": "application/octet-stream" },
        body: new Uint8Array(bytes),
      });
      return response.status;
    }, [...body]);
    expect(status).toBe(201);
    expectStored(session, "node.png");
    expect(readFileSync(join(root, "小明", "00_收件箱", "手机上传", `${webcryptoDigest(png)}.png`)).equals(png)).toBe(true);
    await page.close();
  });
});

function webcryptoDigest(bytes: Buffer): string {
  return execFileSync("sha256sum", { input: bytes }).toString().slice(0, 64);
}
