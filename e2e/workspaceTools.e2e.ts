// The workspace tools and the model-directed executor against the real back
// end: a gateway over the command wrappers, a validation workspace with a
// few files in the student's registered folders.
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { createInitialLocalState } from "@quorvellin/domain";
import { createModelDirectedToolExecutor } from "../apps/desktop/src/harness/modelDirectedTools";
import { prefetchWorkspaceEvidence } from "../apps/desktop/src/harness/workspaceTools";
import type { WorkspaceGateway } from "../apps/desktop/src/harness/workspaceTools";
import { createHeadlessBridge } from "../apps/desktop/src/infrastructure/bridge";
import { createNativeCommands } from "../apps/desktop/src/infrastructure/nativeCommands";
import type { WorkspaceDirectorySummary, WorkspaceFileContent } from "../apps/desktop/src/infrastructure/nativeCommandTypes";
import { createProfile, programPath, startHost } from "./support/headlessHost";
import type { Profile, RunningHost } from "./support/headlessHost";

const scope = { workspaceId: "workspace-local", studentId: "student-local" };
const signal = new AbortController().signal;
const unused = () => Promise.reject(new Error("not used here"));

describe.skipIf(!existsSync(programPath))("workspace tools over the real back end", () => {
  let profile: Profile;
  let host: RunningHost;
  let gateway: WorkspaceGateway;
  let folders: WorkspaceDirectorySummary[];

  beforeAll(async () => {
    profile = createProfile("workspace-tools");
    host = await startHost(profile);
    const commands = createNativeCommands(createHeadlessBridge({ origin: host.origin, token: host.token }).invoke);
    // The scope check needs the student in the stored product state.
    await commands.persistProductState(createInitialLocalState());
    await commands.configureWorkspaceLocation(join(profile.home, "学习空间"), [{ id: scope.studentId, displayName: "孩子1" }]);
    folders = await commands.readWorkspaceDirectorySummaries("孩子1");
    writeFileSync(join(folders[0]!.absolutePath, "二次函数错题.md"), `二次函数的单调性\n${"顶点与对称轴。".repeat(8000)}`);
    writeFileSync(join(folders[1]!.absolutePath, "英语笔记.txt"), "二次函数 in English: quadratic function");
    gateway = { search: (request) => commands.searchWorkspace(request), read: (request) => commands.readWorkspaceFile(request) };
  });

  afterAll(async () => {
    await host?.stop();
    profile?.remove();
  });

  it("searches the registered folders, reads a remembered location and cuts the long text", async () => {
    const first = folders[0]!.directoryName;
    const execute = createModelDirectedToolExecutor({
      ...scope,
      permissionMode: "custom",
      primarySkillId: "immediate-learning",
      installedSkills: [],
      registeredDirectories: [first],
      workspace: gateway,
      supportComponents: { ensure: unused },
      memory: { update: unused, delete: unused },
    });
    const call = (toolCallId: string, toolName: string, args: Record<string, unknown>) =>
      execute({ ...scope, runId: "run-1", toolCallId, toolName, arguments: args }, signal);
    const hits = (await call("c1", "workspace.search", { q: "二次函数" })) as { location: string }[];
    // The back end may name the location with either separator; a read spelt otherwise still reaches it.
    expect(hits.map((hit) => hit.location.replaceAll("\\", "/"))).toEqual([`${first}/二次函数错题.md`]);
    const read = (await call("c2", "workspace.read", { path: `${first}/二次函数错题.MD` })) as WorkspaceFileContent;
    expect(read.relativePath).toBe(hits[0]!.location);
    expect(read.content.length).toBe(39991);
    expect(read.content.endsWith("\n[资料内容已按长度截断]")).toBe(true);
    await expect(call("c3", "workspace.read", { relativePath: `${folders[1]!.directoryName}/英语笔记.txt` })).rejects.toThrow(
      "Workspace file is outside the registered directory grant.",
    );
    expect(await call("c4", "workspace.read", { relativePath: `${first}/missing.md` })).toMatchObject({
      errorCode: "workspace_read_unavailable",
    });
  });

  it("prefetches cited evidence from the student's files", async () => {
    const prefetch = await prefetchWorkspaceEvidence({ ...scope, runId: "run-2", prompt: "二次函数", permissionMode: "ask", gateway, signal });
    expect(prefetch.matchedFiles).toBe(2);
    expect(prefetch.sourceEvidence.map((evidence) => evidence.displayName.replaceAll("\\", "/")).sort()).toEqual(
      [`${folders[0]!.directoryName}/二次函数错题.md`, `${folders[1]!.directoryName}/英语笔记.txt`].sort(),
    );
    expect(prefetch.evidenceFragments[0]!.content).toMatch(/^\[当前学生本地资料｜.+\]\n资料类型：(MD|TXT)；解析方式：本地受控解析 v\d+\n文件摘要校验：[0-9a-f]{64}\n/);
  });
});
