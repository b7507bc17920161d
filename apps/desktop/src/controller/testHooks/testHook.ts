// A page hook through which browser tests change the product state with
// reducer actions. It exists only when both sides agree that this is a test:
// the page's URL fragment asks for it ("testHooks=1") and the back end
// answered `mark_frontend_ready` with true, which it does only in validation
// mode. A normal run never has the hook, whatever its URL says.
import type { ProductState, ProductStateAction } from "@quorvellin/domain";

export const testHookName = "__quorvellinTest";

export interface PageTestHook {
  /** Dispatches one action; a refused action throws the reducer's text. */
  dispatch(action: ProductStateAction): void;
  productState(): ProductState;
  /** A JSON copy of the controller's fields and derived values, under their own names. */
  controller?(): unknown;
  /** Calls one of the controller's handlers by name and answers its promise. */
  call?(name: string, ...args: unknown[]): Promise<unknown>;
  /** Added by the entry module: plays a lesson over the page until `unmountLesson`. */
  mountLesson?(lesson: unknown): Promise<void>;
  unmountLesson?(): void;
}

export function testHookRequested(hash: string): boolean {
  return new URLSearchParams(hash.replace(/^#/, "")).get("testHooks") === "1";
}

export function testHookAllowed(shell: boolean, hash: string, frontendReadyAnswer: unknown): boolean {
  return shell && frontendReadyAnswer === true && testHookRequested(hash);
}

/** Installs the hook on `target` and answers its removal. */
export function installTestHook(target: object, hook: PageTestHook): () => void {
  Object.defineProperty(target, testHookName, { value: hook, configurable: true });
  // Lets the entry module add its validation-only mounts to the hook.
  if (target instanceof EventTarget) target.dispatchEvent(new Event(testHookName));
  return () => {
    Reflect.deleteProperty(target, testHookName);
  };
}
