// A controller context over a fake back end: each command a test needs is
// given; any other call fails loudly.
import { vi } from "vitest";
import { createControllerContext } from "../../src/controller/createControllerContext";
import type { ControllerContext } from "../../src/controller/context";
import type { BackEnd, NativeCommands } from "../../src/infrastructure/nativeCommands";

export function memoryStorage(initial: Record<string, string> = {}) {
  const values = new Map(Object.entries(initial));
  return {
    values,
    getItem: (name: string) => values.get(name) ?? null,
    setItem: (name: string, value: string) => void values.set(name, value),
    removeItem: (name: string) => void values.delete(name),
  };
}

export interface FakeContext extends ControllerContext {
  listeners: Map<string, (payload: unknown) => void>;
}

export function fakeContext(commands: Partial<NativeCommands>, options: { shell?: boolean; now?: number } = {}): FakeContext {
  const listeners = new Map<string, (payload: unknown) => void>();
  const backEnd: BackEnd = {
    shell: options.shell ?? true,
    commands: new Proxy(commands, {
      get: (target, name: string) => target[name as keyof NativeCommands] ?? (() => Promise.reject(new Error(`unexpected ${name}`))),
    }) as NativeCommands,
    listen: vi.fn(async (event: string, handler: (payload: unknown) => void) => {
      listeners.set(event, handler);
      return () => void listeners.delete(event);
    }),
    onConnectionLost: () => () => undefined,
  };
  const context = createControllerContext(backEnd, globalThis, memoryStorage()) as FakeContext;
  context.listeners = listeners;
  let clock = options.now ?? Date.parse("2026-07-14T08:00:00.000Z");
  context.now = () => clock;
  (context as unknown as { advance(ms: number): void }).advance = (ms) => (clock += ms);
  return context;
}

export const advanceClock = (context: ControllerContext, ms: number) =>
  (context as unknown as { advance(ms: number): void }).advance(ms);
