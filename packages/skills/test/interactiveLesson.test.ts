import { describe, expect, it } from "vitest";
import { check, interactiveLessonSchema, normalizeLesson, violationLine } from "../src";

const checkpoint = { prompt: "哪一个对？", options: ["甲", "乙"], correctIndex: 0, explanation: "因为甲。" };
const scene = (visual: unknown) => ({ title: "场景", explanation: "讲解", visual });
const cards = { type: "cards", layout: "sequence", labels: ["一", "二"] };
const lesson = (scenes: unknown[] = [scene(cards)], extra: Record<string, unknown> = {}) => ({
  version: "2",
  title: "标题",
  introduction: "介绍",
  scenes,
  checkpoints: [checkpoint],
  closingPrompt: "复述一下",
  ...extra,
});
const lessonV1 = (steps = 2, extra: Record<string, unknown> = {}) => ({
  version: "1",
  title: "标题",
  introduction: "介绍",
  visualMode: "comparison",
  steps: Array.from({ length: steps }, () => ({ title: "步", explanation: "讲", visualLabels: ["a", "b"] })),
  checkpoints: [checkpoint],
  closingPrompt: "复述",
  ...extra,
});
const plot = (extra: Record<string, unknown> = {}) => ({
  type: "function-plot",
  xRange: [-6.28, 6.28],
  yRange: [-2, 2],
  functions: [{ expression: "sin(x)+x^2", label: "y", paletteIndex: 0 }],
  points: [{ x: 0, y: 0, label: "原点" }],
  ...extra,
});
const point = (id: string) => ({ id, x: 0, y: 1, label: id, movable: false });
const geometry = (extra: Record<string, unknown> = {}) => ({
  type: "geometry",
  xRange: [-5, 5],
  yRange: [-5, 5],
  points: [point("A"), point("B")],
  segments: [{ from: "A", to: "B", label: "" }],
  circles: [],
  polygons: [],
  ...extra,
});
const flow = (extra: Record<string, unknown> = {}) => ({
  type: "flow",
  direction: "LR",
  nodes: [{ id: "s", label: "开始", kind: "start" }, { id: "e", label: "结束", kind: "result" }],
  edges: [{ from: "s", to: "e", label: "" }],
  ...extra,
});
// A full tree of the given depth where every node has `width` children.
const tree = (depth: number, width: number): unknown =>
  depth === 1 ? { label: "叶" } : { label: "枝", children: Array.from({ length: width }, () => tree(depth - 1, width)) };

function lines(value: unknown): string[] {
  const result = check(interactiveLessonSchema, value);
  return result.success ? [] : result.violations.map(violationLine);
}

describe("interactiveLessonSchema", () => {
  it.each([
    ["a version 2 lesson with one scene", lesson()],
    ["a version 1 lesson", lessonV1()],
    ["five options and index 4", lesson(undefined, { checkpoints: [{ ...checkpoint, options: ["1", "2", "3", "4", "5"], correctIndex: 4 }] })],
    ["the widest axis range", lesson([scene(plot({ xRange: [-1000, 1000] }))])],
    ["Math.sin(x) as far as the format goes", lesson([scene(plot({ functions: [{ expression: "Math.sin(x)", label: "y", paletteIndex: 5 }] }))])],
    ["an empty segment label", lesson([scene(geometry())])],
    ["a flow", lesson([scene(flow())])],
    ["a knowledge map of four levels and 40 nodes", lesson([scene({ type: "knowledge-map", root: { label: "根", children: [tree(3, 3), tree(3, 3), tree(3, 3)] } })])],
    ["formula with no terms", lesson([scene({ type: "formula", latex: "a^2", caption: "平方", terms: [] })])],
  ])("accepts %s", (_name, value) => {
    expect(lines(value)).toEqual([]);
  });

  it.each([
    ["version as a number", lesson(undefined, { version: 2 }), "version: Invalid input"],
    ["version 3", lesson(undefined, { version: "3" }), "version: Invalid input"],
    ["steps lesson with scenes", { ...lessonV1(), scenes: [scene(cards)], steps: undefined }, "$: Invalid input"],
    ["one step", lessonV1(1), "steps: Invalid input"],
    ["seven steps", lessonV1(7), "steps: Invalid input"],
    ["nine scenes", lesson(Array.from({ length: 9 }, () => scene(cards))), "scenes: Invalid input"],
    ["an index past the options", lesson(undefined, { checkpoints: [{ ...checkpoint, correctIndex: 2 }] }), "checkpoints.0.correctIndex: correctIndex must reference an available option"],
    ["an empty axis range", lesson([scene(plot({ xRange: [2, 2] }))]), "scenes.0.visual.xRange: axis range minimum must be lower than maximum"],
    ["a coordinate past 1000", lesson([scene(plot({ points: [{ x: 1000.5, y: 0, label: "p" }] }))]), "scenes.0.visual.points.0.x: Invalid input"],
    ["a semicolon in an expression", lesson([scene(plot({ functions: [{ expression: "x;1", label: "y", paletteIndex: 0 }] }))]), "scenes.0.visual.functions.0.expression: function expression contains unsupported characters"],
    ["a quote in an expression", lesson([scene(plot({ functions: [{ expression: "'x'", label: "y", paletteIndex: 0 }] }))]), "scenes.0.visual.functions.0.expression: function expression contains unsupported characters"],
    ["a colour on a function", lesson([scene(plot({ functions: [{ expression: "x", label: "y", paletteIndex: 0, color: "red" }] }))]), "scenes.0.visual.functions.0: Invalid input"],
    ["repeated point ids", lesson([scene(geometry({ points: [point("A"), point("A")], segments: [] }))]), "scenes.0.visual.points: geometry point ids must be unique"],
    ["a segment to an unknown point", lesson([scene(geometry({ segments: [{ from: "A", to: "C", label: "" }] }))]), "scenes.0.visual: geometry objects must reference existing points"],
    ["an empty point label", lesson([scene(geometry({ points: [point("A"), { ...point("B"), label: " " }] }))]), "scenes.0.visual.points.1.label: Invalid input"],
    ["a bad point id", lesson([scene(geometry({ points: [point("A"), point("B 2")] }))]), "scenes.0.visual.points.1.id: identifier contains unsupported characters"],
    ["a flow of one node", lesson([scene(flow({ nodes: [{ id: "s", label: "开始", kind: "start" }], edges: [{ from: "s", to: "s", label: "" }] }))]), "scenes.0.visual.nodes: Invalid input"],
    ["a flow without edges", lesson([scene(flow({ edges: [] }))]), "scenes.0.visual.edges: Invalid input"],
    ["an edge to a missing node", lesson([scene(flow({ edges: [{ from: "s", to: "x", label: "" }] }))]), "scenes.0.visual.edges: flow edges must reference existing nodes"],
    ["five levels", lesson([scene({ type: "knowledge-map", root: tree(5, 1) })]), "scenes.0.visual.root: knowledge map depth must not exceed 4"],
    ["41 nodes in four levels", lesson([scene({ type: "knowledge-map", root: { label: "根", children: [tree(3, 3), tree(3, 3), tree(3, 3), { label: "x" }] } })]), "scenes.0.visual.root: knowledge map must not exceed 40 nodes"],
    ["nine children", lesson([scene({ type: "knowledge-map", root: tree(2, 9) })]), "scenes.0.visual.root.children: Invalid input"],
    ["a chart visual", lesson([scene({ type: "chart" })]), "scenes.0.visual.type: Invalid input"],
    ["a cards layout outside the four", lesson([scene({ ...cards, layout: "grid" })]), "scenes.0.visual.layout: Invalid input"],
  ])("refuses %s", (_name, value, expected) => {
    expect(lines(value)).toContain(expected);
  });

  it("returns trimmed texts", () => {
    const result = interactiveLessonSchema.safeParse(lesson(undefined, { title: "  标题  " }));
    expect(result.success && result.data.title).toBe("标题");
  });
});

describe("normalizeLesson", () => {
  const loose = lesson([
    scene(plot({
      functions: [{ expression: "x", label: "a" }, { expression: "x^2", label: "b", paletteIndex: null }],
      points: [{ id: "p", x: 0, y: 0, label: "原点" }],
    })),
  ]);

  it("repairs missing palette indexes and point ids so the lesson passes", () => {
    expect(lines(loose).length).toBeGreaterThan(0);
    const repaired = normalizeLesson(loose) as ReturnType<typeof lesson>;
    expect(lines(repaired)).toEqual([]);
    const functions = (repaired.scenes[0] as { visual: { functions: { paletteIndex: number }[] } }).visual.functions;
    expect(functions.map((entry) => entry.paletteIndex)).toEqual([0, 1]);
    expect(loose.scenes[0]).toEqual(scene(plot({
      functions: [{ expression: "x", label: "a" }, { expression: "x^2", label: "b", paletteIndex: null }],
      points: [{ id: "p", x: 0, y: 0, label: "原点" }],
    })));
  });

  it("leaves other values unchanged", () => {
    const v1 = lessonV1();
    expect(normalizeLesson(v1)).toBe(v1);
    expect(normalizeLesson("x")).toBe("x");
    expect(normalizeLesson({ version: "2", scenes: "x" })).toEqual({ version: "2", scenes: "x" });
  });
});
