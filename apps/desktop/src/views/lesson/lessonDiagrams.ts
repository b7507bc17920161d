// Texts handed to the diagram libraries. Labels come from a model: a flow
// label is stripped of every character mermaid's grammar reads as syntax, and
// a knowledge-map label is escaped because markmap inserts content as HTML.
import type { KnowledgeMapNode, LessonVisual } from "@quorvellin/skills";

type FlowVisual = Extract<LessonVisual, { type: "flow" }>;

/** A flow label safe inside mermaid's quotes and edge bars. */
export function cleanFlowLabel(label: string): string {
  return label
    .replace(/[\r\n]+/gu, " ")
    .replace(/["<>{}[\]();`|]/gu, " ")
    .trim();
}

const nodeShapes: Record<FlowVisual["nodes"][number]["kind"], [string, string]> = {
  start: ["([", "])"],
  decision: ["{", "}"],
  result: ["[[", "]]"],
  process: ["[", "]"],
};

/** The mermaid flowchart text of a flow visual. */
export function flowDiagramText(visual: Pick<FlowVisual, "direction" | "nodes" | "edges">): string {
  const diagramIds = new Map(visual.nodes.map((node, index) => [node.id, `n${index}`]));
  const lines = [`flowchart ${visual.direction}`];
  visual.nodes.forEach((node, index) => {
    const [open, close] = nodeShapes[node.kind];
    lines.push(`n${index}${open}"${cleanFlowLabel(node.label)}"${close}`);
  });
  for (const edge of visual.edges) {
    const label = cleanFlowLabel(edge.label);
    lines.push(`${diagramIds.get(edge.from)} -->${label === "" ? "" : `|${label}|`} ${diagramIds.get(edge.to)}`);
  }
  return lines.join("\n");
}

const htmlEscapes: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

export interface KnowledgeMapTreeNode {
  content: string;
  children: KnowledgeMapTreeNode[];
}

/** The tree markmap draws, its labels escaped so they show as literal text. */
export function knowledgeMapTree(node: KnowledgeMapNode): KnowledgeMapTreeNode {
  return {
    content: node.label.replace(/[&<>"']/gu, (character) => htmlEscapes[character] ?? character),
    children: (node.children ?? []).map(knowledgeMapTree),
  };
}
