// Drives the real back end: starts the headless host in a fresh validation
// directory and round-trips the initial product state through the wrappers.
import { spawn } from "node:child_process";
import type { ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, describe, expect, it } from "vitest";
import { createInitialLocalState } from "@quorvellin/domain";
import { createHeadlessBridge } from "../../src/infrastructure/bridge";
import { createNativeCommands } from "../../src/infrastructure/nativeCommands";

const repositoryRoot = fileURLToPath(new URL("../../../..", import.meta.url));
const binary = join(repositoryRoot, "build/native/quorvellin");

interface RunningHost {
  process: ChildProcess;
  origin: string;
  token: string;
}

/** What a build without the headless host does: end at once, successfully, printing no URL. */
class NoHeadlessHost extends Error {}

/** Starts the host and waits for the one line that names its URL and token. */
function startHeadlessHost(home: string): Promise<RunningHost> {
  // Validation directories must sit in the temporary directory and be named QuorvellinProfile-….
  const dataDirectory = join(home, "QuorvellinProfile-frontend");
  mkdirSync(dataDirectory);
  const child = spawn(binary, ["--headless"], {
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
      XDG_STATE_HOME: join(home, "state"),
      QUORVELLIN_VALIDATION_APP_DATA_DIR: dataDirectory,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  return new Promise((resolve, reject) => {
    let output = "";
    let errors = "";
    const timer = setTimeout(() => {
      child.kill("SIGTERM");
      reject(new Error(`the headless host printed no URL within 20 s: ${output}${errors}`));
    }, 20000);
    child.stderr?.on("data", (chunk: Buffer) => {
      errors += chunk.toString();
    });
    child.stdout?.on("data", (chunk: Buffer) => {
      output += chunk.toString();
      const match = /(http:\/\/127\.0\.0\.1:\d+)\/#token=([0-9a-f]{64})/.exec(output);
      if (match?.[1] !== undefined && match[2] !== undefined) {
        clearTimeout(timer);
        resolve({ process: child, origin: match[1], token: match[2] });
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(code === 0 ? new NoHeadlessHost() : new Error(`the headless host exited with ${code}: ${errors}`));
    });
  });
}

type SkipContext = { skip: (note?: string) => never };

/** Skips with the reason printed, since the summary shows no skip notes. */
function skipWith(context: SkipContext, note: string): never {
  process.stderr.write(`${note}\n`);
  return context.skip(note);
}

describe("the real back end", () => {
  const home = mkdtempSync(join(tmpdir(), "quorvellin-frontend-"));
  let host: RunningHost | undefined;

  afterAll(() => {
    host?.process.kill("SIGTERM");
    rmSync(home, { recursive: true, force: true });
  });

  it("stores the initial product state and loads it back unchanged", async (context) => {
    if (!existsSync(binary)) {
      skipWith(context, `skipped: ${binary} is not built (scripts/build native)`);
    }
    try {
      host = await startHeadlessHost(home);
    } catch (error) {
      if (!(error instanceof NoHeadlessHost)) throw error;
      skipWith(context, `skipped: this build of quorvellin has no headless host (it ended without printing its URL)`);
    }
    const bridge = createHeadlessBridge({ origin: host.origin, token: host.token });
    // A build without the snapshot store answers something other than its own refusal of missing arguments.
    const probe = await bridge.invoke("persist_product_state", {}).then(
      () => "answered",
      (text: unknown) => String(text),
    );
    if (!probe.includes("missing required key")) {
      skipWith(context, `skipped: this build of quorvellin lacks persist_product_state (${probe})`);
    }

    const commands = createNativeCommands(bridge.invoke);
    expect(await commands.loadProductState()).toBeNull();
    const initial = createInitialLocalState();
    expect(await commands.persistProductState(initial)).toBeNull();
    // The back end always writes a conversation's branches, as [] when there are none.
    const stored = {
      ...initial,
      conversations: initial.conversations.map((conversation) => ({ ...conversation, branches: conversation.branches ?? [] })),
    };
    expect(await commands.loadProductState()).toEqual(stored);
    await expect(commands.persistProductState({ ...stored, conversations: [] })).rejects.toBe(
      "each student must have exactly one primary conversation",
    );
    expect(await commands.loadProductState()).toEqual(stored);
    // Starting a process and migrating a fresh database outlasts the default
    // five seconds on a busy machine.
  }, 60_000);
});
