// The answer of a run in the structure it is exported in: heading, then its
// paragraphs, callouts and numbered lists. Read-only.
import "./AnswerDocumentView.css";
import { CircleAlert, ClipboardCheck } from "lucide-react";
import type { ExportAnswerDocument, ExportAnswerDocumentItem } from "../../rules/results/answerDocument";

export interface AnswerDocumentViewProps {
  document: ExportAnswerDocument;
  /** The artifact shown; keys the blocks so another version renders afresh. */
  documentId: string;
}

/** "01", "02", … for the item at `index` (from 0). */
export function itemNumber(index: number): string {
  return String(index + 1).padStart(2, "0");
}

/** "{label}：{text}" for a labelled item, else its text. */
export function itemText(item: ExportAnswerDocumentItem): string {
  return item.label ? `${item.label}：${item.text}` : item.text;
}

/** The amber note under an answer's paragraphs. */
export function ReasoningNote({ text }: { text: string }) {
  return (
    <div className="reasoning-note">
      <CircleAlert size={17} />
      <span>{text}</span>
    </div>
  );
}

/** A numbered list in its box: title row with the count, then one row per item. */
export function SelfCheckList(props: {
  className?: string;
  heading: string;
  items: readonly ExportAnswerDocumentItem[];
  keyPrefix: string;
}) {
  return (
    <div className={props.className === undefined ? "self-check" : `self-check ${props.className}`}>
      <div className="self-check-title">
        <ClipboardCheck size={18} />
        <h3>{props.heading}</h3>
        <span>{props.items.length}项</span>
      </div>
      {props.items.map((item, index) => (
        <div key={`${props.keyPrefix}-${index}`} className="question-row">
          <strong>{itemNumber(index)}</strong>
          <p>{itemText(item)}</p>
        </div>
      ))}
    </div>
  );
}

export function AnswerDocumentView({ document, documentId }: AnswerDocumentViewProps) {
  return (
    <div className="answer-document" data-answer-document-version={document.version}>
      <div className="answer-heading">
        <div>
          <p className="eyebrow">{document.eyebrow}</p>
          <h2>{document.title}</h2>
        </div>
        <span className="method-tag">{document.methodTag}</span>
      </div>
      {document.blocks.map((block, blockIndex) => {
        if (block.type === "paragraph") return <p key={`${documentId}-paragraph-${blockIndex}`}>{block.text}</p>;
        if (block.type === "callout") return <ReasoningNote key={`${documentId}-callout-${blockIndex}`} text={block.text} />;
        return (
          <SelfCheckList
            key={`${documentId}-list-${blockIndex}`}
            heading={block.heading}
            items={block.items}
            keyPrefix={`${documentId}-list-${blockIndex}-item-${blockIndex}`}
          />
        );
      })}
    </div>
  );
}
