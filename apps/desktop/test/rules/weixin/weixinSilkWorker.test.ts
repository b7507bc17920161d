import { decode, encode } from "silk-wasm";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SilkWorkerReply, SilkWorkerRequest } from "../../../src/rules/weixin/weixinSilkWorker";

// A stand-in for the page's dedicated worker: it decodes in place, like the
// worker script does, or fails the way a refused or crashing worker does.
let mode: "decode" | "reply-failure" | "crash" | "refuse" = "decode";
const created: FakeWorker[] = [];

class FakeWorker {
  onmessage: ((event: { data: SilkWorkerReply }) => void) | null = null;
  onerror: ((event: { preventDefault(): void }) => void) | null = null;
  onmessageerror: (() => void) | null = null;
  terminated = false;
  constructor(readonly url: URL, readonly options: WorkerOptions) {
    if (mode === "refuse") throw new DOMException("refused by policy", "SecurityError");
    created.push(this);
  }
  postMessage({ id, bytes, sampleRate }: SilkWorkerRequest): void {
    setTimeout(() => {
      if (mode === "crash") this.onerror?.({ preventDefault: () => undefined });
      else if (mode === "reply-failure") this.onmessage?.({ data: { id, failed: true } });
      else void decode(bytes, sampleRate).then(({ data, duration }) => this.onmessage?.({ data: { id, data, duration } }));
    }, 0);
  }
  terminate(): void {
    this.terminated = true;
  }
}

async function silkOf(milliseconds: number): Promise<Uint8Array> {
  const samples = new Int16Array((8000 * milliseconds) / 1000);
  for (let i = 0; i < samples.length; i += 1) samples[i] = Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / 8000));
  return (await encode(new Uint8Array(samples.buffer), 8000)).data;
}

// Each case imports the decoder afresh, and its WebAssembly compiles again:
// seconds on a busy machine.
describe("the voice decoder's worker", { timeout: 30_000 }, () => {
  beforeEach(() => {
    mode = "decode";
    created.length = 0;
    vi.resetModules();
    vi.stubGlobal("Worker", FakeWorker);
  });
  afterEach(() => vi.unstubAllGlobals());

  it("is started on the first voice message as a module worker and reused", async () => {
    const { decodeWeixinVoice } = await import("../../../src/rules/weixin/weixinRemoteMedia");
    expect(created).toHaveLength(0);
    const voice = await silkOf(1000);
    const [first, second] = await Promise.all([decodeWeixinVoice(voice), decodeWeixinVoice(voice)]);
    expect(created).toHaveLength(1);
    expect(created[0]?.options.type).toBe("module");
    expect(created[0]?.url.pathname).toMatch(/weixinSilkWorker\.ts$/);
    expect(Math.abs(first.durationMs - 1000)).toBeLessThanOrEqual(60);
    expect(second.wav.size).toBe(first.wav.size);
  });

  it.each([
    ["a crash", "crash", true],
    ["a failure reply", "reply-failure", false],
    ["a worker the policy refuses", "refuse", false],
  ] as const)("turns %s into the decode failure and recovers", async (_name, failing, replaced) => {
    const { decodeWeixinVoice } = await import("../../../src/rules/weixin/weixinRemoteMedia");
    const voice = await silkOf(1000);
    mode = failing;
    await expect(decodeWeixinVoice(voice)).rejects.toThrow("微信语音解码失败");
    mode = "decode";
    await expect(decodeWeixinVoice(voice)).resolves.toMatchObject({ durationMs: expect.any(Number) });
    // A crashed worker is dropped and the next message gets a fresh one.
    expect(created.map((worker) => worker.terminated)).toEqual(replaced ? [true, false] : [false]);
  });
});
