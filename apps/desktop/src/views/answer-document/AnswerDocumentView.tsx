// The answer of a run in the structure it is exported in: heading, then its
// paragraphs, callouts and numbered lists. Read-only.
import "./AnswerDocumentView.css";
import { CircleAlert, ClipboardCheck } from "lucide-react";
import type { ExportAnswerDocument, ExportAnswerDocumentItem } from "../../answerDocument";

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
        if (block.type === "callout") {
          return (
            <div key={`${documentId}-callout-${blockIndex}`} className="reasoning-note">
              <CircleAlert size={17} />
              <span>{block.text}</span>
            </div>
          );
        }
        return (
          <div key={`${documentId}-list-${blockIndex}`} className="self-check">
            <div className="self-check-title">
              <ClipboardCheck size={18} />
              <h3>{block.heading}</h3>
              <span>{block.items.length}项</span>
            </div>
            {block.items.map((item, itemIndex) => (
              <div key={`${documentId}-list-${blockIndex}-item-${blockIndex}-${itemIndex}`} className="question-row">
                <strong>{itemNumber(itemIndex)}</strong>
                <p>{itemText(item)}</p>
              </div>
            ))}
          </div>
        );
      })}
    </div>
  );
}
