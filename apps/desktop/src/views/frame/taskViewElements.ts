// The task view's own element references: the composer's focus and the
// scrolling area.
import { useCallback, useEffect, useRef } from "react";
import type { AppController } from "../../controller/useAppController";

export function useTaskViewElements(c: Pick<AppController, "bindComposerInput" | "runStatus">) {
  const composerElement = useRef<HTMLTextAreaElement | null>(null);
  const scrollElement = useRef<HTMLDivElement | null>(null);
  const { bindComposerInput, runStatus } = c;
  const composerRef = useCallback(
    (element: HTMLTextAreaElement | null) => {
      composerElement.current = element;
      bindComposerInput(element);
    },
    [bindComposerInput],
  );
  const focusComposer = useCallback(() => {
    setTimeout(() => composerElement.current?.focus(), 0);
  }, []);

  // A new run scrolls the task to its end once.
  useEffect(() => {
    if (runStatus !== "running") return undefined;
    const frame = requestAnimationFrame(() => {
      const element = scrollElement.current;
      if (element !== null) element.scrollTop = element.scrollHeight;
    });
    return () => cancelAnimationFrame(frame);
  }, [runStatus]);

  return { composerRef, focusComposer, scrollRef: scrollElement };
}
