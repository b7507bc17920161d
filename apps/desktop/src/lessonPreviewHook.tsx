// Validation only: the lesson dialog opens from a saved learning result, which
// browser tests of the player do not make; they play a lesson over the page
// through the test hook instead. The player loads on first use, as in the dialog.
import { createRoot } from "react-dom/client";
import type { Root } from "react-dom/client";
import { interactiveLessonSchema } from "@quorvellin/skills";
import { testHookName } from "./controller/testHooks/testHook";
import type { PageTestHook } from "./controller/testHooks/testHook";

export function addLessonPreviewToTestHook(page: typeof globalThis): void {
  page.addEventListener(testHookName, () => {
    const hook = (page as unknown as Record<string, PageTestHook | undefined>)[testHookName];
    if (hook === undefined) return;
    let mounted: { root: Root; element: HTMLElement } | undefined;
    hook.unmountLesson = () => {
      mounted?.root.unmount();
      mounted?.element.remove();
      mounted = undefined;
    };
    hook.mountLesson = async (value) => {
      const lesson = interactiveLessonSchema.parse(value);
      const { InteractiveLessonView } = await import("./views/lesson/InteractiveLessonView");
      if (mounted === undefined) {
        const element = page.document.createElement("div");
        element.className = "lesson-preview-host";
        element.style.cssText = "position:fixed;inset:0;z-index:1000;";
        page.document.body.append(element);
        mounted = { root: createRoot(element), element };
      }
      mounted.root.render(<InteractiveLessonView lesson={lesson} />);
    };
  });
}
