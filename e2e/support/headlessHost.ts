// Starts the real program as the headless host in a validation directory and
// stops it again. A validation directory must lie in the system's temporary
// directory and be named QuorvellinProfile-….
import { spawn } from "node:child_process";
import type { ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

export const repositoryRoot = fileURLToPath(new URL("../..", import.meta.url));
export const programPath = join(repositoryRoot, "build/native/quorvellin");

/** A home and a validation directory that live as long as one test file. */
export interface Profile {
  home: string;
  dataDirectory: string;
  remove(): void;
}

export function createProfile(label: string): Profile {
  const home = mkdtempSync(join(tmpdir(), `quorvellin-e2e-${label}-`));
  const dataDirectory = join(home, `QuorvellinProfile-${label}`);
  mkdirSync(dataDirectory);
  return { home, dataDirectory, remove: () => rmSync(home, { recursive: true, force: true }) };
}

export interface RunningHost {
  origin: string;
  token: string;
  /** The address the host printed: origin, "/#token=" and the token. */
  url: string;
  /** The process started (the session around the host when `secretSession`). */
  pid: number;
  /** What the host printed on stdout and stderr so far. */
  output(): string;
  /** Calls one back-end command the way the page does; answers {ok} or {error}. */
  command(name: string, args?: object): Promise<{ ok?: unknown; error?: string }>;
  stop(): Promise<void>;
}

export interface HostOptions {
  /** Further variables, such as the routing of outside services to fakes. */
  env?: Record<string, string>;
  /** Run inside scripts/with-test-session, so the secret store works. */
  secretSession?: boolean;
  /** A command the program is started through, such as entering a network namespace. */
  prefix?: string[];
  /** A fixed port (`--port`), kept across restarts. */
  port?: number;
}

export function startHost(profile: Profile, options: HostOptions = {}): Promise<RunningHost> {
  const { home } = profile;
  const hostArgs = ["--headless", ...(options.port === undefined ? [] : ["--port", String(options.port)])];
  const [plainCommand, plainArgs] = options.secretSession
    ? [join(repositoryRoot, "scripts/with-test-session"), [programPath, ...hostArgs]]
    : [programPath, hostArgs];
  const [command, args] = options.prefix?.[0] !== undefined
    ? [options.prefix[0], [...options.prefix.slice(1), plainCommand, ...plainArgs]]
    : [plainCommand, plainArgs];
  const child: ChildProcess = spawn(command, args, {
    // Its own process group, so stopping it also stops the session around it.
    detached: options.secretSession === true,
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
      XDG_STATE_HOME: join(home, "state"),
      QUORVELLIN_VALIDATION_APP_DATA_DIR: profile.dataDirectory,
      ...options.env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
  return new Promise((resolve, reject) => {
    let output = "";
    let errors = "";
    const timer = setTimeout(() => {
      child.kill("SIGTERM");
      reject(new Error(`the headless host printed no address within 20 s: ${output}${errors}`));
    }, 20_000);
    child.stderr?.on("data", (chunk: Buffer) => {
      errors += chunk.toString();
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`the headless host ended with ${code} before printing its address: ${errors}`));
    });
    child.stdout?.on("data", (chunk: Buffer) => {
      output += chunk.toString();
      const match = /(http:\/\/127\.0\.0\.1:\d+)\/#token=([0-9a-f]{64})/.exec(output);
      if (match?.[1] === undefined || match[2] === undefined) return;
      clearTimeout(timer);
      const [url, origin, token] = [match[0], match[1], match[2]];
      resolve({
        origin,
        token,
        url,
        pid: child.pid ?? 0,
        output: () => output + errors,
        async command(name, args = {}) {
          const response = await fetch(`${origin}/__command/${name}`, {
            method: "POST",
            headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
            body: JSON.stringify(args),
          });
          return (await response.json()) as { ok?: unknown; error?: string };
        },
        async stop() {
          if (child.exitCode === null && child.signalCode === null) {
            if (options.secretSession && child.pid !== undefined) process.kill(-child.pid, "SIGTERM");
            else child.kill("SIGTERM");
          }
          await exited;
        },
      });
    });
  });
}
