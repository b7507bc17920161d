// The one definition of an interactive lesson: pure data that the lesson
// view and the lesson export draw with their own renderers. Every object is
// closed; an expression is checked for its characters only and is never
// evaluated here.
import * as z from "zod";
import { bounded, items, oneOf, trimmed, whole } from "./schemaKinds";

const lessonText = (max: number) => trimmed(1, max);
const label = (max: number) => trimmed(0, max);

const lessonIdentifier = trimmed(1, 64, {
  pattern: /^[A-Za-z0-9_-]+$/u,
  patternMessage: "identifier contains unsupported characters",
});
const coordinate = bounded(-1000, 1000);
const axisRange = z.tuple([coordinate, coordinate]).superRefine(([minimum, maximum], ctx) => {
  if (minimum >= maximum) ctx.addIssue({ code: "custom", message: "axis range minimum must be lower than maximum" });
  else if (maximum - minimum > 2000) ctx.addIssue({ code: "custom", message: "axis range is too wide" });
});
const functionExpression = trimmed(1, 160, {
  pattern: /^[0-9A-Za-z_+\-*/^().,\s]+$/u,
  patternMessage: "function expression contains unsupported characters",
});

const checkpointSchema = z
  .strictObject({
    prompt: lessonText(300),
    options: items(lessonText(160), 2, 5),
    correctIndex: whole(0, 4),
    explanation: lessonText(600),
  })
  .superRefine((checkpoint, ctx) => {
    if (checkpoint.correctIndex >= checkpoint.options.length) {
      ctx.addIssue({ code: "custom", path: ["correctIndex"], message: "correctIndex must reference an available option" });
    }
  });

const cardLayout = oneOf(["sequence", "comparison", "concept-map", "number-line"]);

const cardsVisual = z.strictObject({
  type: z.literal("cards"),
  layout: cardLayout,
  labels: items(lessonText(100), 2, 8),
});

const formulaVisual = z.strictObject({
  type: z.literal("formula"),
  latex: lessonText(600),
  caption: lessonText(400),
  terms: items(z.strictObject({ symbol: lessonText(80), meaning: lessonText(180) }), 0, 8),
});

const functionPlotVisual = z.strictObject({
  type: z.literal("function-plot"),
  xRange: axisRange,
  yRange: axisRange,
  functions: items(
    z.strictObject({ expression: functionExpression, label: lessonText(80), paletteIndex: whole(0, 5) }),
    1,
    4,
  ),
  points: items(z.strictObject({ x: coordinate, y: coordinate, label: lessonText(60) }), 0, 12),
});

function duplicates(ids: readonly string[]): boolean {
  return new Set(ids).size !== ids.length;
}

const geometryVisual = z
  .strictObject({
    type: z.literal("geometry"),
    xRange: axisRange,
    yRange: axisRange,
    points: items(
      z.strictObject({ id: lessonIdentifier, x: coordinate, y: coordinate, label: lessonText(40), movable: z.boolean() }),
      2,
      16,
    ),
    segments: items(z.strictObject({ from: lessonIdentifier, to: lessonIdentifier, label: label(60) }), 0, 20),
    circles: items(
      z.strictObject({ center: lessonIdentifier, radius: z.number().gt(0).max(1000), label: label(60) }),
      0,
      6,
    ),
    polygons: items(z.strictObject({ pointIds: items(lessonIdentifier, 3, 10), label: label(60) }), 0, 6),
  })
  .superRefine((visual, ctx) => {
    const ids = visual.points.map((point) => point.id);
    if (duplicates(ids)) ctx.addIssue({ code: "custom", path: ["points"], message: "geometry point ids must be unique" });
    const known = new Set(ids);
    const referenced = [
      ...visual.segments.flatMap((segment) => [segment.from, segment.to]),
      ...visual.circles.map((circle) => circle.center),
      ...visual.polygons.flatMap((polygon) => polygon.pointIds),
    ];
    if (referenced.some((id) => !known.has(id))) {
      ctx.addIssue({ code: "custom", path: [], message: "geometry objects must reference existing points" });
    }
  });

const flowVisual = z
  .strictObject({
    type: z.literal("flow"),
    direction: oneOf(["LR", "TD"]),
    nodes: items(
      z.strictObject({
        id: lessonIdentifier,
        label: lessonText(100),
        kind: oneOf(["start", "process", "decision", "result"]),
      }),
      2,
      14,
    ),
    edges: items(z.strictObject({ from: lessonIdentifier, to: lessonIdentifier, label: label(60) }), 1, 20),
  })
  .superRefine((visual, ctx) => {
    const ids = visual.nodes.map((node) => node.id);
    if (duplicates(ids)) ctx.addIssue({ code: "custom", path: ["nodes"], message: "flow node ids must be unique" });
    const known = new Set(ids);
    if (visual.edges.some((edge) => !known.has(edge.from) || !known.has(edge.to))) {
      ctx.addIssue({ code: "custom", path: ["edges"], message: "flow edges must reference existing nodes" });
    }
  });

export interface KnowledgeMapNode {
  label: string;
  children?: KnowledgeMapNode[];
}

const knowledgeMapNodeSchema: z.ZodType<KnowledgeMapNode> = z.lazy(() =>
  z.strictObject({
    label: lessonText(100),
    children: items(knowledgeMapNodeSchema, 0, 8).optional(),
  }),
);

const knowledgeMapVisual = z
  .strictObject({ type: z.literal("knowledge-map"), root: knowledgeMapNodeSchema })
  .superRefine((visual, ctx) => {
    let count = 0;
    let tooDeep = false;
    const walk = (node: KnowledgeMapNode, depth: number) => {
      count += 1;
      if (depth >= 5) {
        tooDeep = true;
        return;
      }
      for (const child of node.children ?? []) walk(child, depth + 1);
    };
    walk(visual.root, 1);
    if (tooDeep) ctx.addIssue({ code: "custom", path: ["root"], message: "knowledge map depth must not exceed 4" });
    if (count > 40) ctx.addIssue({ code: "custom", path: ["root"], message: "knowledge map must not exceed 40 nodes" });
  });

const visualSchema = z.discriminatedUnion("type", [
  cardsVisual,
  formulaVisual,
  functionPlotVisual,
  geometryVisual,
  flowVisual,
  knowledgeMapVisual,
]);

const lessonV1Schema = z.strictObject({
  version: z.literal("1"),
  title: lessonText(120),
  introduction: lessonText(800),
  visualMode: cardLayout,
  steps: items(
    z.strictObject({
      title: lessonText(100),
      explanation: lessonText(1200),
      visualLabels: items(lessonText(80), 2, 6),
    }),
    2,
    6,
  ),
  checkpoints: items(checkpointSchema, 1, 3),
  closingPrompt: lessonText(240),
});

const lessonV2Schema = z.strictObject({
  version: z.literal("2"),
  title: lessonText(120),
  introduction: lessonText(800),
  scenes: items(
    z.strictObject({ title: lessonText(100), explanation: lessonText(1200), visual: visualSchema }),
    1,
    8,
  ),
  checkpoints: items(checkpointSchema, 1, 3),
  closingPrompt: lessonText(240),
});

/** A lesson of version "1" (steps) or "2" (scenes), returned with trimmed texts. */
export const interactiveLessonSchema = z.discriminatedUnion("version", [lessonV1Schema, lessonV2Schema]);
export type InteractiveLesson = z.output<typeof interactiveLessonSchema>;
export type InteractiveLessonV1 = z.output<typeof lessonV1Schema>;
export type InteractiveLessonV2 = z.output<typeof lessonV2Schema>;
export type LessonVisual = z.output<typeof visualSchema>;

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** A copy of a version 2 lesson whose function plots get missing palette indexes and lose point ids. */
export function normalizeLesson(value: unknown): unknown {
  if (!isObject(value) || value.version !== "2" || !Array.isArray(value.scenes)) return value;
  const scenes = value.scenes.map((scene: unknown) => {
    if (!isObject(scene) || !isObject(scene.visual) || scene.visual.type !== "function-plot") return scene;
    const visual = { ...scene.visual };
    if (Array.isArray(visual.functions)) {
      visual.functions = visual.functions.map((entry: unknown, index: number) =>
        isObject(entry) && (entry.paletteIndex === undefined || entry.paletteIndex === null)
          ? { ...entry, paletteIndex: index % 6 }
          : entry,
      );
    }
    if (Array.isArray(visual.points)) {
      visual.points = visual.points.map((point: unknown) => {
        if (!isObject(point)) return point;
        const { id: _id, ...rest } = point;
        return rest;
      });
    }
    return { ...scene, visual };
  });
  return { ...value, scenes };
}
