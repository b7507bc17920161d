import { describe, expect, it } from "vitest";
import type { WorkspaceDirectorySummary } from "../../infrastructure/nativeCommandTypes";
import { directorySourceLabel, folderFileCount, isImageFileName, recentLibraryFiles, totalFileCount } from "./libraryModel";

function summary(directoryName: string, fileCount: number, files: [string, number][]): WorkspaceDirectorySummary {
  return {
    directoryName,
    absolutePath: `/root/${directoryName}`,
    fileCount,
    folderCount: 0,
    recentFiles: files.map(([name, modifiedMillis]) => ({ name, relativePath: `${directoryName}/${name}`, modifiedMillis })),
  };
}

describe("the library's derived values", () => {
  const summaries = [
    summary("00_收件箱", 4, [["a.png", 1], ["b.pdf", 5], ["c.JPG", 7], ["d.md", 3]]),
    summary("90_生成产物", 3, [["e.md", 6], ["f.md", 2], ["g.md", 4]]),
  ];

  it("lists the six newest files across folders, newest first", () => {
    expect(recentLibraryFiles(summaries).map((file) => `${file.folder}:${file.name}`)).toEqual([
      "00_收件箱:c.JPG",
      "90_生成产物:e.md",
      "00_收件箱:b.pdf",
      "90_生成产物:g.md",
      "00_收件箱:d.md",
      "90_生成产物:f.md",
    ]);
  });

  it("counts a card without a summary as 0 and totals every folder", () => {
    expect(folderFileCount(summaries, "90_生成产物")).toBe(3);
    expect(folderFileCount([], "00_收件箱")).toBe(0);
    expect(totalFileCount(summaries)).toBe(7);
  });

  it.each([
    ["photo.JPG", true],
    ["scan.webp", true],
    ["notes.md", false],
    ["png", false],
  ])("tells images by extension: %s", (name, image) => {
    expect(isImageFileName(name)).toBe(image);
  });

  it("labels files by their folder", () => {
    expect(["00_收件箱", "90_生成产物", "02_学习"].map(directorySourceLabel)).toEqual(["我上传的", "澄栎生成", "原有资料"]);
  });
});
