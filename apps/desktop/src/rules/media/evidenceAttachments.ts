// Imported material sorted into what a request can carry: readable text,
// images of a type the models take, audio still to be transcribed, and the
// names of files from which nothing readable came.
import { cutUtf16 } from "@quorvellin/domain";
import type { EvidenceDescriptor, ImportedImageEvidence, ImportedLocalEvidence } from "../../infrastructure/nativeCommandTypes";

export interface TextAttachment {
  evidence: EvidenceDescriptor;
  text: string;
  sha256: string;
  byteLength: number;
  importedAt: string;
}

/** An image as the back end hands it over is already what a request carries. */
export type ImageAttachment = ImportedImageEvidence;

export interface ImportedEvidenceSplit {
  text: TextAttachment[];
  images: ImageAttachment[];
  audio: ImportedLocalEvidence[];
  unreadableNames: string[];
}

export const supportedImageMediaTypes: readonly string[] = ["image/jpeg", "image/png", "image/webp", "image/gif"];
export const attachmentTextLimit = 60000;
const truncationNote = `[文件较长，本次先读取前 ${attachmentTextLimit} 个字符]`;

/** The trimmed text, cut with a note when it passes the limit. */
export function attachmentText(extracted: string): string {
  const text = extracted.trim();
  return text.length > attachmentTextLimit ? `${cutUtf16(text, attachmentTextLimit)}\n\n${truncationNote}` : text;
}

export function splitImportedEvidence(items: readonly ImportedLocalEvidence[]): ImportedEvidenceSplit {
  const split: ImportedEvidenceSplit = { text: [], images: [], audio: [], unreadableNames: [] };
  for (const item of items) {
    const data = item.dataBase64 !== undefined && item.dataBase64 !== "" ? item.dataBase64 : undefined;
    const { evidence, sha256, byteLength, importedAt } = item;
    if (item.mediaType.startsWith("audio/") && data !== undefined) {
      split.audio.push(item);
    } else if (evidence.kind === "image" && data !== undefined && supportedImageMediaTypes.includes(item.mediaType)) {
      split.images.push({ evidence, mediaType: item.mediaType, dataBase64: data, sha256, byteLength, importedAt });
    } else if ((item.extractedText ?? "").trim() !== "") {
      split.text.push({ evidence, text: attachmentText(item.extractedText ?? ""), sha256, byteLength, importedAt });
    } else {
      split.unreadableNames.push(evidence.displayName);
    }
  }
  return split;
}

/** New entries replace those with the same evidence id in place, or join at the end. */
export function mergeAttachments<A extends { evidence: { id: string } }>(current: readonly A[], added: readonly A[]): A[] {
  const merged = [...current];
  for (const entry of added) {
    const at = merged.findIndex((existing) => existing.evidence.id === entry.evidence.id);
    if (at >= 0) merged[at] = entry;
    else merged.push(entry);
  }
  return merged;
}
