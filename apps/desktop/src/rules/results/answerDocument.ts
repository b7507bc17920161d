// The answer document: the one format in which a result is shown, copied,
// exported as a Word document and written as Markdown into the student's
// folder. Built from a presentation; rendering it never fails.
import type { AnswerPresentation } from "./artifactPresentation";
import { presentSkillOutput } from "./artifactPresentation";
import { tidyActionWording } from "./userFacingText";

export interface ExportAnswerDocumentItem {
  label?: string;
  text: string;
}

export type ExportAnswerDocumentBlock =
  | { type: "paragraph"; text: string }
  | { type: "callout"; tone: string; text: string }
  | { type: "numbered-list"; heading: string; items: ExportAnswerDocumentItem[] };

/** Exchanged as JSON with the Word export; the member order is part of the format. */
export interface ExportAnswerDocument {
  version: 1;
  eyebrow: string;
  title: string;
  methodTag: string;
  blocks: ExportAnswerDocumentBlock[];
  sourceCount: number;
  destination: string;
  outcomeLabel: string;
}

// Models label advice "可撤销" for their own bookkeeping; the family never sees it.
const internalLabel = "可撤销";

/** The document of a presentation; its bounds are the export's to check. */
export function buildAnswerDocument(presentation: AnswerPresentation): ExportAnswerDocument {
  const blocks: ExportAnswerDocumentBlock[] = presentation.paragraphs.map((text) => ({
    type: "paragraph",
    text: tidyActionWording(text),
  }));
  if (presentation.insight !== undefined) {
    blocks.push({ type: "callout", tone: "insight", text: tidyActionWording(presentation.insight) });
  }
  if (presentation.items.length > 0) {
    blocks.push({
      type: "numbered-list",
      heading: tidyActionWording(presentation.sectionTitle),
      items: presentation.items.map((item) => ({
        ...(item.label === undefined || item.label === internalLabel ? {} : { label: tidyActionWording(item.label) }),
        text: tidyActionWording(item.text),
      })),
    });
  }
  return {
    version: 1,
    eyebrow: presentation.eyebrow,
    title: presentation.heading,
    methodTag: presentation.methodTag,
    blocks,
    sourceCount: presentation.sourceCount,
    destination: presentation.destination,
    outcomeLabel: presentation.outcomeLabel,
  };
}

const itemLine = (item: ExportAnswerDocumentItem, index: number) =>
  item.label === undefined ? `${index + 1}. ${item.text}` : `${index + 1}. ${item.label}：${item.text}`;

/** The Markdown form: title, blocks, and the storage line last. */
export function renderAnswerMarkdown(document: ExportAnswerDocument): string {
  const lines = [`# ${document.title}`, ""];
  for (const block of document.blocks) {
    if (block.type === "paragraph") lines.push(block.text, "");
    else if (block.type === "callout") lines.push(`> ${block.text}`, "");
    else lines.push(`## ${block.heading}`, "", ...block.items.map(itemLine), "");
  }
  lines.push(`保存位置：${document.destination}`);
  return tidyActionWording(lines.join("\n"));
}

/** The plain text: title, block texts, list heading and items, an empty line between parts. */
export function answerDocumentText(document: ExportAnswerDocument): string {
  const parts = [document.title];
  for (const block of document.blocks) {
    if (block.type === "numbered-list") parts.push(block.heading, ...block.items.map(itemLine));
    else parts.push(block.text);
  }
  return tidyActionWording(parts.filter((part) => part !== "").join("\n\n"));
}

/** The Markdown of a presentation's document, as an artifact's display body. */
export function presentationMarkdown(presentation: AnswerPresentation): string {
  return renderAnswerMarkdown(buildAnswerDocument(presentation));
}

/** The Markdown of a skill's answer; none when the answer cannot be presented. */
export function skillOutputMarkdown(skillId: string, body: string, sourceCount: number): string | undefined {
  const presentation = presentSkillOutput({ skillId, body, sourceCount });
  return presentation === null ? undefined : presentationMarkdown(presentation);
}
