// The positions of a lesson player: the scenes first, then the checkpoints.
import type { InteractiveLesson, LessonVisual } from "@quorvellin/skills";

export interface LessonScene {
  title: string;
  explanation: string;
  visual: LessonVisual;
}

/** The scenes of a lesson; a version 1 step becomes a scene of cards. */
export function lessonScenes(lesson: InteractiveLesson): LessonScene[] {
  if (lesson.version === "2") return lesson.scenes;
  return lesson.steps.map((step) => ({
    title: step.title,
    explanation: step.explanation,
    visual: { type: "cards", layout: lesson.visualMode, labels: step.visualLabels },
  }));
}

/** The primary button's text at `position` of `count`, the first `sceneCount` being scenes. */
export function nextButtonText(position: number, sceneCount: number, count: number): string {
  if (position >= count - 1) return "已完成";
  if (position < sceneCount - 1) return "下一步";
  if (position === sceneCount - 1) return "进入自测";
  return "下一题";
}

/** The mark of option `option` of a checkpoint answered with `chosen`. */
export function optionMark(option: number, chosen: number | undefined, correctIndex: number): "correct" | "incorrect" | "" {
  if (chosen === undefined) return "";
  if (option === correctIndex) return "correct";
  return option === chosen ? "incorrect" : "";
}
