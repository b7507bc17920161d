import { describe, expect, it } from "vitest";
import { mergeAttachments, splitImportedEvidence } from "../../../src/rules/media/evidenceAttachments";
import type { ImportedLocalEvidence } from "../../../src/infrastructure/nativeCommandTypes";

function imported(id: string, kind: "image" | "document", mediaType: string, extra: Partial<ImportedLocalEvidence> = {}) {
  return {
    evidence: { id, displayName: `${id}.file`, kind, immutable: true, contentRef: id },
    mediaType,
    extractionStatus: "text",
    sha256: "0".repeat(64),
    byteLength: 10,
    importedAt: "2026-12-14T08:00:00.000Z",
    storedRelativePath: `00_收件箱/${id}`,
    ...extra,
  } as ImportedLocalEvidence;
}

const note = "\n\n[文件较长，本次先读取前 60000 个字符]";

describe("sorting imported evidence", () => {
  it("puts each item into exactly one list by audio, image, text, unreadable", () => {
    const split = splitImportedEvidence([
      imported("voice", "document", "audio/mpeg", { dataBase64: "AAA=" }),
      imported("chart", "image", "image/gif", { dataBase64: "R0lG" }),
      imported("scan", "image", "image/bmp", { dataBase64: "Qk0=", extractedText: "  识别出的文字 " }),
      imported("photo", "image", "image/png", { extractedText: "没有数据的图片" }),
      imported("blank", "document", "application/pdf", { extractedText: " \n\t " }),
      imported("mute", "document", "audio/wav"),
    ]);
    expect(split.audio.map((item) => item.evidence.id)).toEqual(["voice"]);
    expect(split.images.map((item) => [item.evidence.id, item.mediaType])).toEqual([["chart", "image/gif"]]);
    expect(split.text.map((item) => [item.evidence.id, item.text])).toEqual([
      ["scan", "识别出的文字"],
      ["photo", "没有数据的图片"],
    ]);
    expect(split.unreadableNames).toEqual(["blank.file", "mute.file"]);
  });

  it.each([
    ["60000 units stay whole", "字".repeat(60000), "字".repeat(60000)],
    ["60001 units are cut with the note", "字".repeat(60001), "字".repeat(60000) + note],
    ["a pair across the limit is not split", "a".repeat(59999) + "😀", "a".repeat(59999) + note],
  ])("%s", (_case, text, expected) => {
    expect(splitImportedEvidence([imported("long", "document", "text/plain", { extractedText: text })]).text[0]?.text).toBe(
      expected,
    );
  });

  it("merging replaces an attached id in place and appends new ones", () => {
    const entry = (id: string, text: string) => ({ evidence: { id }, text });
    const merged = mergeAttachments([entry("a", "1"), entry("b", "1")], [entry("c", "1"), entry("a", "2"), entry("c", "2")]);
    expect(merged).toEqual([entry("a", "2"), entry("b", "1"), entry("c", "2")]);
  });
});
