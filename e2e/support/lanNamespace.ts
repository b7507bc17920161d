// A network namespace of the test's own, with a Wi-Fi-like veth `wlan0`
// (192.168.50.2) and a container bridge `docker0` (172.17.0.1): servers meant
// for the home network are tested there without a packet leaving the
// machine. Needs root; programs enter it through `prefix`.
import { execFileSync } from "node:child_process";
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { chromiumPath } from "./chromium";
import type { RunningHost } from "./headlessHost";

export const lanAddress = "192.168.50.2";

export interface LanNamespace {
  /** Runs a program inside the namespace. */
  prefix: string[];
  /** Debian's Chromium, started inside the namespace. */
  chromium: string;
  /** Calls a back-end command of a host that runs inside the namespace. */
  command(host: RunningHost, name: string, args?: object): { ok?: unknown; error?: string };
  remove(): void;
}

export function canCreateNamespaces(): boolean {
  return process.getuid?.() === 0;
}

export function createLanNamespace(label: string): LanNamespace {
  const name = `qv-${label}-${process.pid}`;
  const ip = (...args: string[]) => execFileSync("ip", args, { stdio: "pipe" });
  ip("netns", "add", name);
  const inside = (...args: string[]) => ip("-n", name, ...args);
  inside("link", "set", "lo", "up");
  inside("link", "add", "wlan0", "type", "veth", "peer", "name", "wlan0-peer");
  inside("addr", "add", `${lanAddress}/24`, "dev", "wlan0");
  inside("link", "set", "wlan0-peer", "up");
  inside("link", "set", "wlan0", "up");
  inside("link", "add", "docker0", "type", "bridge");
  inside("addr", "add", "172.17.0.1/16", "dev", "docker0");
  inside("link", "set", "docker0", "up");
  const prefix = ["ip", "netns", "exec", name];
  const folder = mkdtempSync(join(tmpdir(), "quorvellin-lan-"));
  const chromium = join(folder, "chromium-in-namespace");
  writeFileSync(chromium, `#!/bin/sh\nexec ${prefix.join(" ")} ${chromiumPath} "$@"\n`);
  chmodSync(chromium, 0o755);
  return {
    prefix,
    chromium,
    command(host, command, args = {}) {
      const answer = execFileSync(
        prefix[0]!,
        [...prefix.slice(1), "curl", "-s", "-X", "POST", "-H", `Authorization: Bearer ${host.token}`,
          "-H", "Content-Type: application/json", "--data-binary", "@-", `${host.origin}/__command/${command}`],
        { input: JSON.stringify(args), maxBuffer: 64 << 20 },
      );
      return JSON.parse(answer.toString()) as { ok?: unknown; error?: string };
    },
    remove() {
      rmSync(folder, { recursive: true, force: true });
      try {
        ip("netns", "del", name);
      } catch {
        // Already gone.
      }
    },
  };
}
