// Resident memory of the headless host around the HTTP bridge's kept replies,
// against its figure at rest (goal: back within 100 MB of it after each
// round, besides the bodies the bridge still keeps by design: the last two
// read to their end stay until taken or expired). Prints the figures;
// asserts nothing about them.
// (1) 30 pictures of 26 MB from the fake AI service, each fetched with
//     `keep`, read to its end and saved by its handle, as the page does;
// (2) 60 kept replies of 30 MiB read to their end and never taken;
// (3) 20 kept replies of 30 MiB never read (all but the last two give way),
//     while their transfers are open and once they are cancelled.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { it } from "vitest";
import { createInitialLocalState } from "@quorvellin/domain";
import { imageAnswer, imagePath } from "../tools/fakes/aiService";
import { configureWorkspace } from "./support/pageHook";
import { createProfile, startHost } from "./support/headlessHost";
import type { RunningHost } from "./support/headlessHost";
import { pngOf } from "./support/mediaFixtures";
import { startModelFakes } from "./support/modelFakes";

const service = "https://ai.quorvellin.app";
const replyPath = "/bench/kept-reply";
const pictures = 30;
const readReplies = 60;
const unreadReplies = 20;
const goalMiB = 100;
// The freed memory of the last answers is handed back as their threads finish.
const settleMs = 1_000;

function residentMiB(pid: number): number {
  const line = /^VmRSS:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  if (line?.[1] === undefined) throw new Error(`no resident size for process ${pid}`);
  return Number(line[1]) / 1024;
}

async function post(host: RunningHost, route: string, body: unknown): Promise<Response> {
  const response = await fetch(`${host.origin}${route}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${host.token}`, "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  if (response.status !== 200) throw new Error(`${route} answered ${response.status}`);
  return response;
}

async function facility<T>(host: RunningHost, name: string, args: object): Promise<T> {
  const answer = (await (await post(host, `/__host/${name}`, args)).json()) as { ok?: T; error?: string };
  if (answer.error !== undefined) throw new Error(`${name}: ${answer.error}`);
  return answer.ok as T;
}

/** Starts a kept fetch and waits for its head; answers the transfer's id and the body's handle. */
async function keptFetch(host: RunningHost, request: object): Promise<{ id: number; kept: string }> {
  const started = await facility<{ id: number; kept: string }>(host, "http.fetch", { ...request, keep: true });
  await facility(host, "http.response", { id: started.id });
  return started;
}

/** The whole body in one streamed answer, as the page reads it from the headless host. */
async function readToEnd(host: RunningHost, id: number): Promise<number> {
  return (await (await post(host, "/__http/body", { id })).arrayBuffer()).byteLength;
}

const settled = async (host: RunningHost) => {
  await new Promise((resolve) => setTimeout(resolve, settleMs));
  return residentMiB(host.pid);
};

it("measures the headless host's memory around kept replies", { timeout: 900_000 }, async () => {
  const fakes = await startModelFakes();
  const profile = createProfile("kept-replies");
  const host = await startHost(profile, { env: fakes.env });
  const lines: string[] = [];
  try {
    const png = pngOf(4_096, 4_096, 19_500_000);
    const picture = imageAnswer({ width: 4_096, height: 4_096, pngBytes: png });
    fakes.service.standing(imagePath, picture);
    fakes.service.standing(replyPath, { headers: { "Content-Type": "application/octet-stream" }, body: [Buffer.alloc(30 << 20, 0x71)] });
    await configureWorkspace(host, join(profile.home, "学习空间"));
    const at = new Date().toISOString();
    const persisted = await host.command("persist_product_state", { snapshot: createInitialLocalState(at), persistedAt: at });
    if (persisted.error !== undefined) throw new Error(persisted.error);
    const figure = (label: string, mib: number, rest: number, keptMiB = 0) =>
      `${label}: ${mib.toFixed(0)} MiB, ${(mib - rest - keptMiB).toFixed(0)} MiB above rest` +
      `${keptMiB > 0 ? ` besides the ${keptMiB} MiB still kept` : ""} (goal ≤ ${goalMiB})`;

    const rest = await settled(host);
    lines.push(`at rest: ${rest.toFixed(0)} MiB`);

    const requestBody = (n: number) =>
      Buffer.from(JSON.stringify({ version: "1", runId: `image-bench-${n}`, prompt: "秋天校园的海报" })).toString("base64");
    let replyBytes = 0;
    for (let n = 0; n < pictures; n += 1) {
      const { id, kept } = await keptFetch(host, {
        url: `${service}${imagePath}`,
        method: "POST",
        headers: [["Content-Type", "application/json"]],
        body: requestBody(n),
      });
      replyBytes = await readToEnd(host, id);
      const saved = await host.command("save_generated_image", {
        request: {
          workspaceId: "workspace-local",
          studentId: "student-local",
          runId: `image-bench-${n}`,
          prompt: "秋天校园的海报",
          replyHandle: kept,
          width: 4_096,
          height: 4_096,
        },
      });
      if (saved.error !== undefined) throw new Error(`picture ${n}: ${saved.error}`);
    }
    lines.push(figure(`after ${pictures} pictures (replies of ${(replyBytes / 1e6).toFixed(1)} MB) saved by handle`, await settled(host), rest));

    for (let n = 0; n < readReplies; n += 1) {
      const { id } = await keptFetch(host, { url: `${service}${replyPath}` });
      await readToEnd(host, id);
    }
    // The last two stay kept, whole, until taken or expired.
    lines.push(figure(`after ${readReplies} kept 30 MiB replies read and never taken`, await settled(host), rest, 2 * 30));

    const open: number[] = [];
    for (let n = 0; n < unreadReplies; n += 1) open.push((await keptFetch(host, { url: `${service}${replyPath}` })).id);
    lines.push(`with ${unreadReplies} kept 30 MiB replies unread and open: ${(await settled(host) - rest).toFixed(0)} MiB above rest`);
    for (const id of open) await facility(host, "http.cancel", { id });
    lines.push(figure(`after they were cancelled`, await settled(host), rest));
  } finally {
    await host.stop();
    await fakes.close();
    profile.remove();
  }
  process.stdout.write(`\nkept replies, headless host resident memory\n${lines.join("\n")}\n`);
});
