// The dialog that plays the shown artifact's interactive lesson. The player
// and its drawing libraries load when the dialog first opens.
import { Suspense } from "react";
import { ExternalLink, X } from "lucide-react";
import type { InteractiveLesson } from "@quorvellin/skills";
import { lazyView } from "../../ui/lazyView";

const InteractiveLessonView = lazyView(
  async () => (await import("../lesson/InteractiveLessonView")).InteractiveLessonView,
);

export interface LessonDialogProps {
  lesson: InteractiveLesson;
  desktopRuntime: boolean;
  openLessonInBrowser(): void;
  onClose(): void;
}

export function LessonDialog({ lesson, desktopRuntime, openLessonInBrowser, onClose }: LessonDialogProps) {
  return (
    <div className="dialog-backdrop interactive-lesson-backdrop" role="presentation">
      <section className="interactive-lesson-dialog" role="dialog" aria-modal="true" aria-labelledby="interactive-lesson-title">
        <div className="interactive-lesson-dialog-header">
          <div>
            <p className="eyebrow">受控可视化成果</p>
            <h2 id="interactive-lesson-title">{lesson.title}</h2>
          </div>
          <div>
            {desktopRuntime && (
              <button
                type="button"
                className="icon-button"
                title="在浏览器中打开"
                aria-label="在浏览器中打开互动讲解"
                onClick={openLessonInBrowser}
              >
                <ExternalLink size={18} />
              </button>
            )}
            <button type="button" className="icon-button" title="关闭互动讲解" aria-label="关闭互动讲解" onClick={onClose}>
              <X size={18} />
            </button>
          </div>
        </div>
        <Suspense fallback={null}>
          <InteractiveLessonView lesson={lesson} />
        </Suspense>
      </section>
    </div>
  );
}
