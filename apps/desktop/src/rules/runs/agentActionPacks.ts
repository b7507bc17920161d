// Action packs: named bundles of model-directed tools with the effects they
// may have and whether they reach the student's registered study folders.
// A plan's allowed tools count only where a bound pack also holds them.
import type { ToolEffect, ToolRisk } from "@quorvellin/harness";

export interface AgentActionPack {
  id: string;
  version: string;
  displayName: string;
  description: string;
  toolNames: readonly string[];
  effects: readonly ToolEffect[];
  directoryMode: "none" | "registered-current-student-read";
  reversible: boolean;
}

export const actionPackDefinitions: readonly AgentActionPack[] = [
  {
    id: "expert-collaboration",
    version: "1",
    displayName: "专家协作",
    description: "查找并启用本次任务需要的已审核专家能力。",
    toolNames: ["capability.search", "capability.activate"],
    effects: ["local_read", "enabled_skill"],
    directoryMode: "none",
    reversible: true,
  },
  {
    id: "learning-materials",
    version: "1",
    displayName: "学习资料",
    description: "只读检索当前学生、已登记目录中的学习资料。",
    toolNames: ["workspace.search", "workspace.read"],
    effects: ["local_read"],
    directoryMode: "registered-current-student-read",
    reversible: true,
  },
  {
    id: "learning-memory",
    version: "1",
    displayName: "学习记忆",
    description: "更新可撤销的学习观察或单词记忆；永久删除始终另行确认。",
    toolNames: ["memory.update", "memory.delete", "english.lexicon.lookup", "vocabulary.add"],
    effects: ["local_read", "reversible_workspace_write", "permanent_delete"],
    directoryMode: "none",
    reversible: true,
  },
  {
    id: "learning-components",
    version: "1",
    displayName: "官方学习组件",
    description: "准备并校验澄栎签名发布的学习支持组件。",
    toolNames: ["component.ensure-official"],
    effects: ["enabled_skill"],
    directoryMode: "none",
    reversible: true,
  },
];

/** The nine tools a model may run, with the risk that goes into denial records. */
export const modelDirectedToolRisks: Readonly<Record<string, ToolRisk>> = {
  "capability.search": "read",
  "capability.activate": "write",
  "component.ensure-official": "write",
  "memory.update": "write",
  "memory.delete": "external",
  "vocabulary.add": "write",
  "english.lexicon.lookup": "read",
  "workspace.search": "read",
  "workspace.read": "read",
};

export const modelDirectedToolNames: readonly string[] = Object.keys(modelDirectedToolRisks);

export interface ActionPackBinding {
  packIds: string[];
  toolNames: Set<string>;
  allowedDirectories: string[];
}

function uniqueKept(values: readonly string[]): string[] {
  return [...new Set(values)];
}

export function bindActionPacks(input: {
  packIds?: readonly string[];
  planTools: readonly string[];
  registeredDirectories?: readonly string[];
}): ActionPackBinding {
  const packIds = uniqueKept(input.packIds ?? actionPackDefinitions.map((pack) => pack.id));
  const packs = packIds.map((id) => {
    const pack = actionPackDefinitions.find((definition) => definition.id === id);
    if (pack === undefined) throw new Error(`Unknown agent action pack: ${id}`);
    return pack;
  });
  const planTools = new Set(input.planTools);
  const toolNames = new Set(packs.flatMap((pack) => pack.toolNames.filter((name) => planTools.has(name))));
  const readsFolders = packs.some((pack) => pack.directoryMode === "registered-current-student-read");
  const allowedDirectories = readsFolders
    ? uniqueKept((input.registeredDirectories ?? []).map((name) => name.trim()).filter((name) => name !== ""))
    : [];
  return { packIds, toolNames, allowedDirectories };
}

export function assertActionPackAllowsTool(binding: ActionPackBinding, toolName: string): void {
  if (!binding.toolNames.has(toolName)) throw new Error(`Agent action pack does not allow tool: ${toolName}`);
}

/** Whether a workspace-relative path lies in one of the folders; absolute, drive and dot paths never do. */
export function isInAllowedDirectory(relativePath: string, directories: readonly string[]): boolean {
  const path = relativePath.trim().replaceAll("\\", "/");
  if (path === "" || path.startsWith("/") || /^[A-Za-z]:/.test(path)) return false;
  const segments = path.split("/");
  if (segments.some((segment) => segment === "" || segment === "." || segment === "..")) return false;
  const first = segments[0]!.toLowerCase();
  return directories.some((directory) => directory.trim().toLowerCase() === first);
}

export function actionPacksForTools(toolNames: readonly string[]): AgentActionPack[] {
  return actionPackDefinitions.filter((pack) => pack.toolNames.some((name) => toolNames.includes(name)));
}

export function effectOfModelDirectedTool(toolName: string): ToolEffect {
  switch (toolName) {
    case "memory.delete":
      return "permanent_delete";
    case "memory.update":
    case "vocabulary.add":
      return "reversible_workspace_write";
    case "capability.activate":
    case "component.ensure-official":
      return "enabled_skill";
    default:
      return "local_read";
  }
}

/** The key under which two spellings of one workspace path compare equal. */
export function workspacePathKey(path: string): string {
  return path
    .trim()
    .replace(/^(?:\.[/\\]|[/\\])+/, "")
    .replace(/[/\\]+/g, "/")
    .toLowerCase();
}
