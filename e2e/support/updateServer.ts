// tools/fakes/update-server for browser tests: HTTPS on 127.0.0.1 with a CA
// made at start, the update host routed to it, and a signing key whose public
// half the host trusts in validation mode.
import { spawn } from "node:child_process";
import { generateKeyPairSync, randomBytes } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { repositoryRoot } from "./headlessHost";

export const manifestPath = "/updates/beta/latest.json";

export interface UpdateServer {
  /** The variables that route the update host to this server and trust its key. */
  env: Record<string, string>;
  /** Offers `version` (rolled out to everyone) for this platform. */
  publish(version: string, notes: string): void;
  /** The paths asked so far, in order. */
  requestedPaths(): string[];
  close(): Promise<void>;
}

/** A minisign public-key file of a fresh Ed25519 key (the check reads only that a key is set). */
function minisignPublicKey(): string {
  const raw = generateKeyPairSync("ed25519").publicKey.export({ format: "der", type: "spki" }).subarray(-32);
  const key = Buffer.concat([Buffer.from("Ed"), randomBytes(8), raw]);
  return `untrusted comment: minisign public key\n${key.toString("base64")}\n`;
}

export async function startUpdateServer(): Promise<UpdateServer> {
  const dir = mkdtempSync(join(tmpdir(), "quorvellin-update-server-"));
  const [root, state] = [join(dir, "root"), join(dir, "state")];
  mkdirSync(root);
  mkdirSync(state);
  const child = spawn("python3", [join(repositoryRoot, "tools/fakes/update-server"), "--root", root, "--state", state], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const first = await new Promise<string>((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`update-server ended with ${code}`)));
    createInterface({ input: child.stdout! }).once("line", resolve);
  });
  const { port, ca } = JSON.parse(first) as { port: number; ca: string };
  const put = (path: string, text: string) => {
    const file = join(root, path);
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, text);
  };
  return {
    env: {
      QUORVELLIN_VALIDATION_HTTP_CONNECT_TO: `ai.quorvellin.app:443:127.0.0.1:${port}`,
      QUORVELLIN_VALIDATION_HTTP_CA_FILE: ca,
      QUORVELLIN_VALIDATION_UPDATE_PUBLIC_KEY: Buffer.from(minisignPublicKey()).toString("base64"),
    },
    publish(version, notes) {
      const packageUrl = `https://ai.quorvellin.app/packages/quorvellin-${version}.tar.gz`;
      const signature = Buffer.from("untrusted comment: unused by the check\n").toString("base64");
      put(manifestPath, JSON.stringify({
        version,
        notes: `[quorvellin-rollout:100]\n${notes}`,
        publishedAt: "2027-01-15T08:00:00Z",
        packages: { "linux-x86_64": { url: packageUrl, signature } },
      }));
    },
    requestedPaths() {
      const log = join(state, "requests.jsonl");
      if (!existsSync(log)) return [];
      return readFileSync(log, "utf8").split("\n").filter(Boolean).map((line) => (JSON.parse(line) as { path: string }).path);
    },
    async close() {
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await ended;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
