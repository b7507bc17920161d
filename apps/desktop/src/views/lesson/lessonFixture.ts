// A version 2 lesson with every kind of visual, for the view's tests.
import type { InteractiveLessonV2 } from "@quorvellin/skills";

// Short enough for every label of the schema (geometry points allow 40).
export const markupLabel = '<img src=x onerror="window.__lx=1">';

export const fullLesson: InteractiveLessonV2 = {
  version: "2",
  title: "二次函数的图像",
  introduction: "从式子到图像，再到性质。",
  scenes: [
    {
      title: "顶点式",
      explanation: "配方后看顶点。\n第二行。",
      visual: {
        type: "formula",
        latex: "y=a(x-h)^2+k",
        caption: "a 决定开口方向",
        terms: [{ symbol: "h", meaning: "顶点横坐标" }],
      },
    },
    {
      title: "画出图像",
      explanation: "两条抛物线对比。",
      visual: {
        type: "function-plot",
        xRange: [-5, 5],
        yRange: [-5, 10],
        functions: [
          { expression: "x^2", label: markupLabel, paletteIndex: 0 },
          { expression: "(x-1)^2 - 2", label: "平移后", paletteIndex: 1 },
        ],
        points: [{ x: 1, y: -2, label: markupLabel }],
      },
    },
    {
      title: "三角形",
      explanation: "拖动顶点。",
      visual: {
        type: "geometry",
        xRange: [-1, 6],
        yRange: [-1, 6],
        points: [
          { id: "A", x: 0, y: 0, label: "A", movable: true },
          { id: "B", x: 4, y: 0, label: markupLabel, movable: false },
          { id: "C", x: 1, y: 3, label: "C", movable: false },
        ],
        segments: [{ from: "A", to: "C", label: markupLabel }],
        circles: [{ center: "A", radius: 1, label: "" }],
        polygons: [{ pointIds: ["A", "B", "C"], label: "三角形" }],
      },
    },
    {
      title: "解题流程",
      explanation: "判别式决定根。",
      visual: {
        type: "flow",
        direction: "LR",
        nodes: [
          { id: "s", label: "读题", kind: "start" },
          { id: "d", label: markupLabel, kind: "decision" },
          { id: "r", label: "写出答案", kind: "result" },
        ],
        edges: [
          { from: "s", to: "d", label: "a | b" },
          { from: "d", to: "r", label: "" },
        ],
      },
    },
    {
      title: "知识地图",
      explanation: "把知识连起来。",
      visual: {
        type: "knowledge-map",
        root: { label: "二次函数", children: [{ label: markupLabel }, { label: "图像", children: [{ label: "顶点" }] }] },
      },
    },
  ],
  checkpoints: [
    { prompt: "开口向下时 a 的符号？", options: ["正", "负"], correctIndex: 1, explanation: "a<0 开口向下。" },
    { prompt: "顶点式中顶点是？", options: ["(h, k)", "(k, h)", "(0, 0)"], correctIndex: 0, explanation: "读出 h 与 k。" },
  ],
  closingPrompt: "试着自己画一条抛物线。",
};
