// The visual of one lesson scene. Lesson texts come from a model: they reach
// the page as React text, as SVG text on the boards, cleaned inside mermaid's
// strict mode and escaped for markmap; markup is inserted only from KaTeX and
// mermaid. Drawing libraries load on first use; a drawing whose library
// arrives after its visual has gone draws nothing and reports nothing.
import "./VisualLessonCanvas.css";
import { useEffect, useId, useRef, useState } from "react";
import type { LessonVisual } from "@quorvellin/skills";
import { pageFailureTextOr } from "../../rules/results/pageFailureText";
import { loadJsxGraph, loadKatex, loadMarkmap, loadMermaid, once } from "../../ui/heavyLibraries";
import { flowDiagramText, knowledgeMapTree } from "./lessonDiagrams";

type VisualOf<K extends LessonVisual["type"]> = Extract<LessonVisual, { type: K }>;
type Board = { create(kind: string, parents: unknown[], attributes?: object): unknown };

const loadSafeMath = once(() => import("./safeMathExpression"));

const palette = ["#b7352d", "#7a2630", "#c59a4a", "#8f4f7a", "#d06455", "#8d5946"];
const boardFont = "Microsoft YaHei, PingFang SC, sans-serif";
// Names drawn as SVG text: the library's default HTML labels would parse a
// label's markup.
const textLabel = { display: "internal", parse: false, useMathJax: false, useKatex: false, useASCIIMathML: false };
const pointLook = { strokeColor: "#781f1b", size: 3, highlight: false, label: textLabel };

function FailureLine({ text }: { text: string }) {
  return text === "" ? null : (
    <p className="visual-render-error" role="status">
      {text}
    </p>
  );
}

interface Drawing {
  /** False once the visual has left or changed. */
  shown(): boolean;
  /** Registers what undoes the drawing when the visual leaves, even after a failure halfway. */
  hold(release: () => void): void;
}

/** Runs `draw` while `visual` is shown and shows its failure under the drawing. */
function useDrawing<V>(visual: V, fixedText: string, draw: (drawing: Drawing) => Promise<void>) {
  const [failure, setFailure] = useState("");
  useEffect(() => {
    let alive = true;
    let teardown: (() => void) | undefined;
    setFailure("");
    const drawing: Drawing = {
      shown: () => alive,
      hold: (release) => {
        if (alive) teardown = release;
        else release();
      },
    };
    draw(drawing).catch((reason: unknown) => {
      if (alive) setFailure(pageFailureTextOr(reason, fixedText));
    });
    return () => {
      alive = false;
      teardown?.();
    };
    // The drawing depends on the visual only.
  }, [visual]);
  return failure;
}

type Jxg = Awaited<ReturnType<typeof loadJsxGraph>>;

function createBoard(jxg: Jxg, element: HTMLElement, visual: VisualOf<"function-plot"> | VisualOf<"geometry">, keepAspectRatio: boolean) {
  const [xMin, xMax] = visual.xRange;
  const [yMin, yMax] = visual.yRange;
  const board = jxg.JSXGraph.initBoard(element, {
    boundingbox: [xMin, yMax, xMax, yMin],
    axis: true,
    grid: true,
    keepaspectratio: keepAspectRatio,
    showCopyright: false,
    showNavigation: false,
    pan: { enabled: false },
    zoom: { enabled: false, wheel: false },
  } as object);
  return { board: board as unknown as Board, free: () => jxg.JSXGraph.freeBoard(board) };
}

function FunctionPlot({ visual }: { visual: VisualOf<"function-plot"> }) {
  const boardRef = useRef<HTMLDivElement>(null);
  const failure = useDrawing(visual, "函数图暂时无法显示", async ({ shown, hold }) => {
    const [jxg, { compileSafeMathExpression }] = await Promise.all([loadJsxGraph(), loadSafeMath()]);
    const element = boardRef.current;
    if (!shown() || element === null) return;
    const { board, free } = createBoard(jxg, element, visual, false);
    // What is drawn before a failure stays until the board is freed on leave.
    hold(free);
    for (const graph of visual.functions) {
      const evaluate = compileSafeMathExpression(graph.expression);
      board.create("functiongraph", [evaluate, visual.xRange[0], visual.xRange[1]], {
        name: graph.label,
        withLabel: true,
        label: textLabel,
        strokeColor: palette[graph.paletteIndex],
        strokeWidth: 3,
        highlight: false,
      });
    }
    for (const point of visual.points) {
      board.create("point", [point.x, point.y], { ...pointLook, name: point.label, fixed: true, fillColor: "#f0c965" });
    }
  });
  return (
    <div className="visual-board-shell">
      <div className="visual-board" ref={boardRef} />
      <div className="visual-legend">
        {visual.functions.map((graph, index) => (
          <span key={index}>
            <i style={{ background: palette[graph.paletteIndex] }} />
            {graph.label}：{graph.expression}
          </span>
        ))}
      </div>
      <FailureLine text={failure} />
    </div>
  );
}

function Geometry({ visual }: { visual: VisualOf<"geometry"> }) {
  const boardRef = useRef<HTMLDivElement>(null);
  const failure = useDrawing(visual, "几何图暂时无法显示", async ({ shown, hold }) => {
    const jxg = await loadJsxGraph();
    const element = boardRef.current;
    if (!shown() || element === null) return;
    const { board, free } = createBoard(jxg, element, visual, true);
    hold(free);
    const points = new Map<string, unknown>();
    for (const point of visual.points) {
      const drawn = board.create("point", [point.x, point.y], {
        ...pointLook,
        name: point.label,
        fixed: !point.movable,
        fillColor: point.movable ? "#f0c965" : "#fff",
      });
      points.set(point.id, drawn);
    }
    const pointById = (id: string) => {
      const point = points.get(id);
      if (point === undefined) throw new Error(`找不到几何点 ${id}`);
      return point;
    };
    const named = (label: string) => ({ name: label, withLabel: label !== "", label: textLabel });
    for (const polygon of visual.polygons) {
      board.create("polygon", polygon.pointIds.map(pointById), {
        ...named(polygon.label),
        fillColor: "#f8e8e3",
        fillOpacity: 0.42,
        borders: { strokeColor: "#b7352d", strokeWidth: 2 },
        vertices: { visible: false },
      });
    }
    for (const segment of visual.segments) {
      board.create("segment", [pointById(segment.from), pointById(segment.to)], {
        ...named(segment.label),
        strokeColor: "#2e65a3",
        strokeWidth: 2,
      });
    }
    for (const circle of visual.circles) {
      board.create("circle", [pointById(circle.center), circle.radius], {
        ...named(circle.label),
        strokeColor: "#a4493d",
        strokeWidth: 2,
        fillOpacity: 0,
      });
    }
  });
  return (
    <div className="visual-board-shell">
      <div className="visual-board" ref={boardRef} />
      <p className="visual-canvas-note">金色点可以拖动，图形关系会随之更新。</p>
      <FailureLine text={failure} />
    </div>
  );
}

const mermaidConfiguration = {
  startOnLoad: false,
  securityLevel: "strict",
  suppressErrorRendering: true,
  theme: "base",
  maxTextSize: 5000,
  flowchart: { htmlLabels: false, curve: "basis" },
  themeVariables: {
    fontFamily: boardFont,
    primaryColor: "#fbefeb",
    primaryTextColor: "#261f1b",
    primaryBorderColor: "#b7352d",
    lineColor: "#80675e",
    secondaryColor: "#eef4fb",
    tertiaryColor: "#fff8e8",
  },
} as const;

function Flow({ visual }: { visual: VisualOf<"flow"> }) {
  const containerRef = useRef<HTMLDivElement>(null);
  const instance = useId().replace(/[^A-Za-z0-9]/gu, "");
  const failure = useDrawing(visual, "流程图暂时无法显示", async ({ shown, hold }) => {
    const text = flowDiagramText(visual);
    const mermaid = await loadMermaid();
    if (!shown()) return;
    mermaid.initialize(mermaidConfiguration);
    const { svg } = await mermaid.render(`quorvellin-flow-${instance}`, text);
    const container = containerRef.current;
    if (!shown() || container === null) return;
    container.innerHTML = svg;
    hold(() => container.replaceChildren());
  });
  return (
    <div className="visual-diagram-shell">
      <div className="visual-flow" ref={containerRef} />
      <FailureLine text={failure} />
    </div>
  );
}

function KnowledgeMap({ visual }: { visual: VisualOf<"knowledge-map"> }) {
  const svgRef = useRef<SVGSVGElement>(null);
  const failure = useDrawing(visual, "知识地图暂时无法显示", async ({ shown, hold }) => {
    const tree = knowledgeMapTree(visual.root);
    const Markmap = await loadMarkmap();
    const svg = svgRef.current;
    if (!shown() || svg === null) return;
    const map = Markmap.create(
      svg,
      {
        autoFit: true,
        fitRatio: 0.9,
        duration: 0,
        maxWidth: 190,
        spacingHorizontal: 90,
        spacingVertical: 8,
        color: () => "#b7352d",
      },
      tree,
    );
    hold(() => map.destroy());
  });
  return (
    <div className="visual-diagram-shell">
      <svg className="visual-knowledge-map" ref={svgRef} />
      <FailureLine text={failure} />
    </div>
  );
}

const katexOptions = {
  displayMode: true,
  throwOnError: false,
  strict: "error",
  trust: false,
  output: "htmlAndMathml",
  maxSize: 12,
  maxExpand: 200,
} as const;

// Typeset once per source text for the life of the window.
const typesetFormulas = new Map<string, string>();

function Formula({ visual }: { visual: VisualOf<"formula"> }) {
  const [markup, setMarkup] = useState(() => typesetFormulas.get(visual.latex) ?? "");
  useEffect(() => {
    const known = typesetFormulas.get(visual.latex);
    if (known !== undefined) {
      setMarkup(known);
      return;
    }
    let alive = true;
    setMarkup("");
    void loadKatex().then((katex) => {
      let typeset = typesetFormulas.get(visual.latex);
      if (typeset === undefined) {
        typeset = katex.renderToString(visual.latex, katexOptions);
        typesetFormulas.set(visual.latex, typeset);
      }
      if (alive) setMarkup(typeset);
    });
    return () => {
      alive = false;
    };
  }, [visual.latex]);
  return (
    <div className="visual-formula">
      <div className="visual-formula-expression" aria-label={visual.latex} dangerouslySetInnerHTML={{ __html: markup }} />
      <p>{visual.caption}</p>
      {visual.terms.length > 0 ? (
        <dl>
          {visual.terms.map((term, index) => (
            <div key={index}>
              <dt>{term.symbol}</dt>
              <dd>{term.meaning}</dd>
            </div>
          ))}
        </dl>
      ) : null}
    </div>
  );
}

function Cards({ visual }: { visual: VisualOf<"cards"> }) {
  return (
    <div className={`interactive-lesson-visual ${visual.layout}`}>
      {visual.labels.map((label, index) => (
        <div key={index}>{label}</div>
      ))}
    </div>
  );
}

export interface VisualLessonCanvasProps {
  visual: LessonVisual;
}

export function VisualLessonCanvas({ visual }: VisualLessonCanvasProps) {
  switch (visual.type) {
    case "cards":
      return <Cards visual={visual} />;
    case "formula":
      return <Formula visual={visual} />;
    case "function-plot":
      return <FunctionPlot visual={visual} />;
    case "geometry":
      return <Geometry visual={visual} />;
    case "flow":
      return <Flow visual={visual} />;
    case "knowledge-map":
      return <KnowledgeMap visual={visual} />;
    default:
      return null;
  }
}
