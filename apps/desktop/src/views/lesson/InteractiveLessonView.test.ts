import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { interactiveLessonSchema } from "@quorvellin/skills";
import type { InteractiveLessonV1, LessonVisual } from "@quorvellin/skills";
import { InteractiveLessonView } from "./InteractiveLessonView";
import { VisualLessonCanvas } from "./VisualLessonCanvas";
import { fullLesson, markupLabel } from "./lessonFixture";
import { lessonScenes, nextButtonText, optionMark } from "./lessonPositions";

const visualOf = (index: number) => fullLesson.scenes[index]!.visual;
const drawVisual = (visual: LessonVisual) => renderToStaticMarkup(createElement(VisualLessonCanvas, { visual }));

describe("lesson positions", () => {
  it("labels the primary button through three scenes and two checkpoints", () => {
    expect([0, 1, 2, 3, 4].map((position) => nextButtonText(position, 3, 5))).toEqual([
      "下一步",
      "下一步",
      "进入自测",
      "下一题",
      "已完成",
    ]);
    expect(nextButtonText(0, 1, 2)).toBe("进入自测");
  });

  it.each([
    [undefined, ["", "", ""]],
    [0, ["correct", "", ""]],
    [1, ["correct", "incorrect", ""]],
    [2, ["correct", "", "incorrect"]],
  ])("marks options after choosing %j, the first being right", (chosen, marks) => {
    expect([0, 1, 2].map((option) => optionMark(option, chosen, 0))).toEqual(marks);
  });

  it("turns version 1 steps into scenes of cards in the lesson's layout", () => {
    const lesson: InteractiveLessonV1 = {
      version: "1",
      title: "t",
      introduction: "i",
      visualMode: "number-line",
      steps: [
        { title: "a", explanation: "ea", visualLabels: ["1", "2"] },
        { title: "b", explanation: "eb", visualLabels: ["3", "4"] },
      ],
      checkpoints: fullLesson.checkpoints,
      closingPrompt: "c",
    };
    expect(lessonScenes(lesson)).toEqual([
      { title: "a", explanation: "ea", visual: { type: "cards", layout: "number-line", labels: ["1", "2"] } },
      { title: "b", explanation: "eb", visual: { type: "cards", layout: "number-line", labels: ["3", "4"] } },
    ]);
  });
});

describe("the lesson player and canvas", () => {
  it("opens at the first scene with its counter, badge and navigation", () => {
    const html = renderToStaticMarkup(createElement(InteractiveLessonView, { lesson: fullLesson }));
    expect(html).toContain("<span>澄栎 · 可视化讲解</span><h1>二次函数的图像</h1>");
    expect(html).toContain('<span style="width:14.285714285714285%"></span></div><small>1 / 7</small>');
    expect(html).toContain('<main class="interactive-lesson-stage" aria-live="polite">');
    expect(html).toContain("<span>1</span><div><h2>顶点式</h2><p>配方后看顶点。\n第二行。</p>");
    expect(html).toContain('<button type="button" disabled="">上一步</button><button type="button" class="primary">下一步</button>');
  });

  it("draws each kind's boxes with lesson texts as text", () => {
    expect(drawVisual({ type: "cards", layout: "comparison", labels: ["<b>甲</b>", "乙"] })).toBe(
      '<div class="interactive-lesson-visual comparison"><div>&lt;b&gt;甲&lt;/b&gt;</div><div>乙</div></div>',
    );
    const formula = drawVisual(visualOf(0));
    expect(formula).toContain('<div class="visual-formula-expression" aria-label="y=a(x-h)^2+k">');
    expect(formula).toContain("<dl><div><dt>h</dt><dd>顶点横坐标</dd></div></dl>");
    const plot = drawVisual(visualOf(1));
    expect(plot).toContain('<div class="visual-board-shell"><div class="visual-board"></div><div class="visual-legend">');
    expect(plot).toContain('<span><i style="background:#b7352d"></i>&lt;img src=x onerror=&quot;');
    expect(plot).toContain('<span><i style="background:#7a2630"></i>平移后：(x-1)^2 - 2</span>');
    expect(plot).not.toContain("<img");
    expect(drawVisual(visualOf(2))).toContain('<p class="visual-canvas-note">金色点可以拖动，图形关系会随之更新。</p>');
    expect(drawVisual(visualOf(3))).toBe('<div class="visual-diagram-shell"><div class="visual-flow"></div></div>');
    expect(drawVisual(visualOf(4))).toBe('<div class="visual-diagram-shell"><svg class="visual-knowledge-map"></svg></div>');
    expect(markupLabel).toContain("<img");
    // The browser test mounts this lesson through the schema: it must pass it.
    expect(interactiveLessonSchema.safeParse(fullLesson).success).toBe(true);
  });
});
