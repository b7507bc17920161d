import { describe, expect, it } from "vitest";
import {
  actionPacksForTools,
  assertActionPackAllowsTool,
  bindActionPacks,
  effectOfModelDirectedTool,
  isInAllowedDirectory,
  modelDirectedToolNames,
  workspacePathKey,
} from "../../../src/rules/runs/agentActionPacks";

describe("binding action packs", () => {
  it("binds all four by default and allows only the plan's tools they hold", () => {
    const binding = bindActionPacks({
      planTools: ["workspace.read", "artifact.propose", "memory.delete"],
      registeredDirectories: [" notes ", "", "notes", "03_考试与错题"],
    });
    expect(binding.packIds).toEqual(["expert-collaboration", "learning-materials", "learning-memory", "learning-components"]);
    expect([...binding.toolNames]).toEqual(["workspace.read", "memory.delete"]);
    expect(binding.allowedDirectories).toEqual(["notes", "03_考试与错题"]);
    expect(() => assertActionPackAllowsTool(binding, "artifact.propose")).toThrow(
      "Agent action pack does not allow tool: artifact.propose",
    );
    expect(() => assertActionPackAllowsTool(binding, "workspace.read")).not.toThrow();
  });

  it("grants folders only with the materials pack and refuses unknown packs", () => {
    const binding = bindActionPacks({
      packIds: ["learning-memory", "learning-memory"],
      planTools: modelDirectedToolNames,
      registeredDirectories: ["notes"],
    });
    expect(binding.packIds).toEqual(["learning-memory"]);
    expect(binding.allowedDirectories).toEqual([]);
    expect(bindActionPacks({ packIds: ["learning-materials"], planTools: [] }).allowedDirectories).toEqual([]);
    expect(() => bindActionPacks({ packIds: ["learning-memory", "shell", "x"], planTools: [] })).toThrow(
      "Unknown agent action pack: shell",
    );
  });

  it("names the packs a plan uses, in table order", () => {
    expect(actionPacksForTools(["component.ensure-official", "workspace.search"]).map((pack) => pack.id)).toEqual([
      "learning-materials",
      "learning-components",
    ]);
    expect(actionPacksForTools(["artifact.propose"])).toEqual([]);
    expect(actionPacksForTools([])).toEqual([]);
  });
});

describe("paths", () => {
  it.each([
    ["03_考试与错题/卷子.md", ["03_考试与错题"], true],
    ["Notes\\a.md", [" notes "], true],
    ["notes", ["notes"], true],
    ["/03_考试与错题/a.md", ["03_考试与错题"], false],
    ["C:/a.md", ["c:"], false],
    ["./03_考试与错题/a.md", ["03_考试与错题"], false],
    ["03_考试与错题//a.md", ["03_考试与错题"], false],
    ["03_考试与错题/../a.md", ["03_考试与错题"], false],
    ["other/a.md", ["03_考试与错题"], false],
    ["  ", ["notes"], false],
  ])("%s in %j: %s", (path, directories, inside) => {
    expect(isInAllowedDirectory(path, directories)).toBe(inside);
  });

  it.each([
    ["03_考试与错题\\A.md", "03_考试与错题/a.md"],
    [" ././\\/Notes//x\\\\y.md ", "notes/x/y.md"],
    ["a/./b", "a/./b"],
  ])("keys %j as %j", (path, key) => {
    expect(workspacePathKey(path)).toBe(key);
  });
});

describe("effects of the model-directed tools", () => {
  it.each([
    ["memory.delete", "permanent_delete"],
    ["memory.update", "reversible_workspace_write"],
    ["vocabulary.add", "reversible_workspace_write"],
    ["capability.activate", "enabled_skill"],
    ["component.ensure-official", "enabled_skill"],
    ["workspace.read", "local_read"],
    ["anything", "local_read"],
  ])("%s has effect %s", (tool, effect) => {
    expect(effectOfModelDirectedTool(tool)).toBe(effect);
  });
});
