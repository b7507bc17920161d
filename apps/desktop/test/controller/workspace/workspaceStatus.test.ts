import { describe, expect, it } from "vitest";
import type { ArtifactRecord } from "@quorvellin/contracts";
import type { WorkspaceDirectorySummary } from "../../../src/infrastructure/nativeCommandTypes";
import { artifactSignature, localFileCount, refreshWorkspace, workspaceUsable } from "../../../src/controller/workspace/workspaceStatus";
import type { WorkspaceRefreshCommands, WorkspaceRefreshReactions } from "../../../src/controller/workspace/workspaceStatus";

const target = { workspaceId: "workspace-local", studentId: "student-local", studentName: "孩子1" };

function folder(directoryName: string, fileCount: number): WorkspaceDirectorySummary {
  return { directoryName, absolutePath: `/root/孩子1/${directoryName}`, fileCount, folderCount: 0, recentFiles: [] };
}

/** Commands and reactions that log in one list, so the order shows. */
function fakeRefresh(sync: () => Promise<unknown>, summaries: () => Promise<WorkspaceDirectorySummary[]>) {
  const log: string[] = [];
  const commands: WorkspaceRefreshCommands = {
    synchronizeWorkspaceArtifacts: (request) => (
      log.push(`synchronize ${request.workspaceId} ${request.studentId}`), sync()
    ),
    readWorkspaceDirectorySummaries: (name) => (log.push(`summaries ${name}`), summaries()),
  };
  const reactions: WorkspaceRefreshReactions = {
    refreshing: () => log.push("refreshing"),
    refreshed: (list, message) => log.push(`ready ${localFileCount(list)} files [${message}]`),
    refreshFailed: (text) => log.push(`failed [${text}]`),
  };
  return { log, commands, reactions };
}

const folders = () => Promise.resolve([folder("01-错题", 2), folder("02-作文", 3)]);
const written = () => Promise.resolve({ scanned: 1, written: 1, unchanged: 0, removed: 0 });

describe("workspace refresh", () => {
  it("writes the artifacts out before it summarises the folders", async () => {
    const fake = fakeRefresh(written, folders);
    await refreshWorkspace(fake.commands, target, true, fake.reactions);
    expect(fake.log).toEqual([
      "refreshing",
      "synchronize workspace-local student-local",
      "summaries 孩子1",
      "ready 5 files []",
    ]);
  });

  it("without synchronisation only summarises", async () => {
    const fake = fakeRefresh(written, folders);
    await refreshWorkspace(fake.commands, target, false, fake.reactions);
    expect(fake.log).toEqual(["refreshing", "summaries 孩子1", "ready 5 files []"]);
  });

  it.each([
    ["a failed write-out keeps the summaries fresh with the fixed text", () => Promise.reject("尚未设置学习空间"), folders, "ready 5 files [部分已确认成果尚未同步到本地目录]"],
    ["a write-out failure without text", () => Promise.reject(""), folders, "ready 5 files [部分已确认成果尚未同步到本地目录]"],
    ["a write-out failure raised by the page", () => Promise.reject(new Error("页面检查未通过")), folders, "ready 5 files [页面检查未通过]"],
    ["failing summaries show the fixed text, not the back end's", written, () => Promise.reject("Permission denied"), "failed [学习目录读取失败]"],
    ["failing summaries without text", written, () => Promise.reject(new Error("")), "failed [学习目录读取失败]"],
  ] as const)("%s", async (_case, sync, summaries, outcome) => {
    const fake = fakeRefresh(sync, summaries);
    await refreshWorkspace(fake.commands, target, true, fake.reactions);
    expect(fake.log.at(-1)).toBe(outcome);
  });

  it("reports nothing more once it no longer counts", async () => {
    let counts = true;
    const fake = fakeRefresh(() => ((counts = false), Promise.resolve(null)), folders);
    await refreshWorkspace(fake.commands, target, true, fake.reactions, () => counts);
    expect(fake.log).toEqual(["refreshing", "synchronize workspace-local student-local"]);

    const late = fakeRefresh(written, folders);
    await refreshWorkspace(late.commands, target, false, late.reactions, () => false);
    expect(late.log).toEqual(["refreshing", "summaries 孩子1"]);
  });
});

describe("workspace state", () => {
  it.each([
    [null, false],
    [{ configured: false, available: false }, false],
    [{ configured: true, available: false }, false],
    [{ configured: true, available: true }, true],
  ])("location %j is usable: %s", (location, usable) => {
    const status = location && { ...location, recommendedRoot: "/r", recommendationReason: "" };
    expect(workspaceUsable(status)).toBe(usable);
  });

  it("signs the current student's artifacts by id, status and version, in sorted order", () => {
    const artifact = (id: string, studentId: string, status: string, version: number) =>
      ({ id, studentId, status, version }) as ArtifactRecord;
    const artifacts = [
      artifact("artifact-b", "student-local", "accepted", 2),
      artifact("artifact-x", "student-other", "accepted", 1),
      artifact("artifact-a", "student-local", "proposed", 1),
    ];
    expect(artifactSignature(artifacts, "student-local")).toBe("artifact-a:proposed:1|artifact-b:accepted:2");
    expect(artifactSignature(artifacts, "student-none")).toBe("");
  });
});
