// A controller context over a recording fake of the command wrappers and of
// the composer's focus: every call lands in one log, so a test reads the
// order of what happened. Answers are scripted per command name; what is put
// off to the next turn runs at once.
import type { BackEnd, NativeCommands } from "../../src/infrastructure/nativeCommands";
import { createControllerContext } from "../../src/controller/createControllerContext";
import type { ControllerContext } from "../../src/controller/context";
import type { KeyValueStorage } from "../../src/rules/settings/preferences";

export type Answer = (...args: unknown[]) => unknown;

export function memoryStorage(): KeyValueStorage & { items: Map<string, string> } {
  const items = new Map<string, string>();
  return {
    items,
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => void items.set(key, value),
    removeItem: (key) => void items.delete(key),
  };
}

export interface FakeController {
  context: ControllerContext;
  log: string[];
  storage: ReturnType<typeof memoryStorage>;
}

export function fakeController(
  options: { shell?: boolean; answers?: Record<string, Answer>; storage?: ReturnType<typeof memoryStorage> } = {},
): FakeController {
  const log: string[] = [];
  const answers = options.answers ?? {};
  const commands = new Proxy(
    {},
    {
      get: (_target, name: string) =>
        async (...args: unknown[]) => {
          log.push(`${name} ${JSON.stringify(args)}`);
          const answer = answers[name];
          return answer === undefined ? null : answer(...args);
        },
    },
  ) as NativeCommands;
  const backEnd: BackEnd = {
    shell: options.shell ?? true,
    commands,
    listen: async () => () => undefined,
    onConnectionLost: () => () => undefined,
  };
  const storage = options.storage ?? memoryStorage();
  const context = createControllerContext(backEnd, globalThis, storage);
  let uuid = 0;
  context.uuid = () => `uuid-${++uuid}`;
  context.now = () => Date.parse("2026-03-02T09:00:00.000Z");
  context.nextTurn = (task) => task();
  context.session.composerInput = { focus: () => log.push("focus") };
  return { context, log, storage };
}

/** Marks the product state loaded, as the start-up does in the shell. */
export function markLoaded(context: ControllerContext): void {
  context.store.update((state) => ({ ...state, persistence: { ...state.persistence, loaded: true } }));
}

/** The assistant's side of every exchange written so far. */
export function replies(context: ControllerContext): string[] {
  return context.store
    .getState()
    .product.messages.filter((message) => message.role === "assistant")
    .map((message) => message.content);
}

/** The audit events sent so far, as the back end received them. */
export function auditEvents(log: readonly string[]): Record<string, unknown>[] {
  const prefix = "recordAgentAuditEvent ";
  return log.filter((line) => line.startsWith(prefix)).map((line) => JSON.parse(line.slice(prefix.length))[0]);
}
