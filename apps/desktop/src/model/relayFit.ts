// The relay carries the user's text and every attachment in one text part of
// bounded length. When the attachments would take it past that bound, their
// texts are cut to fit, each with a note the model can see: first the files
// the run read itself, oldest first (their whole text also travels in the
// tool history), then the remaining attachments, each keeping an equal share.
import { relayTextPartLimit } from "@quorvellin/contracts";
import type { AttachmentFragment, ModelRequest } from "@quorvellin/contracts";
import { attachmentBlock, userText } from "@quorvellin/models";

const cutNote = (kept: number) => (kept === 0 ? "[内容较长，本次未附上正文]" : `\n\n[内容较长，本次只附上前 ${kept} 个字符]`);

/**
 * How far the text goes, on whole characters, within `budget` characters as
 * it stands inside a JSON string, and how many of those it takes.
 */
function escapedScan(text: string, budget = Infinity): { end: number; length: number } {
  let length = 0;
  let index = 0;
  while (index < text.length) {
    const unit = text.charCodeAt(index);
    let width = 1;
    let cost = 1;
    if (unit === 0x22 || unit === 0x5c) cost = 2;
    else if (unit < 0x20) cost = unit === 0x08 || unit === 0x09 || unit === 0x0a || unit === 0x0c || unit === 0x0d ? 2 : 6;
    else if (unit >= 0xd800 && unit <= 0xdfff) {
      const next = text.charCodeAt(index + 1);
      const pair = unit <= 0xdbff && next >= 0xdc00 && next <= 0xdfff;
      width = pair ? 2 : 1;
      cost = pair ? 2 : 6;
    }
    if (length + cost > budget) break;
    length += cost;
    index += width;
  }
  return { end: index, length };
}

const escapedLength = (text: string) => escapedScan(text).length;

// The most a cut note can take, whatever number it carries.
const noteReserve = Math.max(escapedLength(cutNote(0)), escapedLength(cutNote(relayTextPartLimit)));

/** The content within `budget` escaped characters, cut with its note; undefined when not even the note fits. */
function cutWithin(content: string, budget: number): string | undefined {
  if (escapedLength(content) <= budget) return content;
  if (budget < noteReserve) return undefined;
  const head = content.slice(0, escapedScan(content, budget - noteReserve).end);
  return `${head}${cutNote(head.length)}`;
}

/** The ids of the files the run's own reads added, oldest first. */
function readEvidenceIds(request: ModelRequest): string[] {
  const ids: string[] = [];
  for (const entry of request.toolHistory ?? []) {
    if (entry.toolName !== "workspace.read") continue;
    try {
      const result = JSON.parse(entry.resultText) as { evidenceId?: unknown };
      if (typeof result.evidenceId === "string") ids.push(result.evidenceId);
    } catch {
      // A result that is not JSON added no file.
    }
  }
  return ids;
}

/** The length of the user's text part when every attachment is empty. */
function frameLength(request: ModelRequest, fragments: readonly AttachmentFragment[]): number {
  const user = request.userContent;
  const block = attachmentBlock(fragments.map((fragment) => ({ ...fragment, content: "" })));
  return user.length + (user === "" ? 0 : 2) + block.length;
}

/**
 * The request's attachments cut so that its user text fits one relay text
 * part; undefined when even the cut attachments cannot fit.
 */
export function fitRelayAttachments(request: ModelRequest): AttachmentFragment[] | undefined {
  const fragments = [...(request.attachmentFragments ?? [])];
  if (userText(request).length <= relayTextPartLimit) return fragments;
  if (fragments.length === 0) return undefined;
  const budget = relayTextPartLimit - frameLength(request, fragments);
  const costs = fragments.map((fragment) => escapedLength(fragment.content));
  let excess = costs.reduce((sum, cost) => sum + cost, 0) - budget;
  if (excess <= 0) return fragments;
  const cut = (index: number, within: number): boolean => {
    const content = cutWithin(fragments[index]!.content, within);
    if (content === undefined) return false;
    fragments[index] = { ...fragments[index]!, content };
    const cost = escapedLength(content);
    excess -= costs[index]! - cost;
    costs[index] = cost;
    return true;
  };

  const read = [...new Set(readEvidenceIds(request))]
    .map((id) => fragments.findIndex((fragment) => fragment.sourceId === id))
    .filter((index) => index >= 0);
  for (const index of read) {
    if (excess <= 0) return fragments;
    const within = Math.max(noteReserve, costs[index]! - excess);
    if (within < costs[index]!) cut(index, within);
  }
  if (excess <= 0) return fragments;

  // The other attachments share what is left equally; one shorter than its
  // share keeps its whole text and leaves the rest to the others.
  const shared = fragments.map((_, index) => index).filter((index) => !read.includes(index));
  let left = budget - read.reduce((sum, index) => sum + costs[index]!, 0);
  const ascending = shared.sort((a, b) => costs[a]! - costs[b]!);
  for (const [position, index] of ascending.entries()) {
    const share = Math.floor(left / (ascending.length - position));
    if (costs[index]! > share && !cut(index, share)) return undefined;
    left -= costs[index]!;
  }
  return excess <= 0 ? fragments : undefined;
}
