import { describe, expect, it } from "vitest";
import { cutUtf16 } from "../src/textCut";

describe("cutUtf16", () => {
  it.each([
    ["short text is kept", "学习", 5, "学习"],
    ["exact length is kept", "abc", 3, "abc"],
    ["plain cut", "abcdef", 4, "abcd"],
    ["a pair split at the limit is dropped whole", "ab😀cd", 3, "ab"],
    ["a pair ending at the limit is kept", "ab😀cd", 4, "ab😀"],
    ["zero", "abc", 0, ""],
  ])("%s", (_name, text, max, expected) => {
    expect(cutUtf16(text, max)).toBe(expected);
  });
});
