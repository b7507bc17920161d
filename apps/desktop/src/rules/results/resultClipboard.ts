// Copying the shown answer: the document's plain text, never an empty one.
import type { ExportAnswerDocument } from "./answerDocument";
import { answerDocumentText } from "./answerDocument";

export type ClipboardWrite = (text: string) => Promise<void>;

const webViewClipboard: ClipboardWrite = (text) => navigator.clipboard.writeText(text);

/** Writes the document's text and answers it; fails on an empty text or the clipboard's own failure. */
export async function copyAnswerText(
  document: ExportAnswerDocument,
  write: ClipboardWrite = webViewClipboard,
): Promise<string> {
  const text = answerDocumentText(document).trim();
  if (text === "") throw new Error("当前结果还没有可复制的内容");
  await write(text);
  return text;
}
