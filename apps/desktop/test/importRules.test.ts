// The import rules of eslint.config.js, checked on planted files through
// ESLint's own API: each line names where a file sits, what it imports, and
// whether the layering rule must refuse it.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { ESLint } from "eslint";
import { afterAll, describe, expect, it } from "vitest";

const repositoryRoot = fileURLToPath(new URL("../../..", import.meta.url));
const eslint = new ESLint({ cwd: repositoryRoot });

async function refusedImports(file: string, source: string): Promise<string[]> {
  const [result] = await eslint.lintText(source, { filePath: path.join(repositoryRoot, file) });
  return (result?.messages ?? [])
    .filter((message) => message.ruleId === "@typescript-eslint/no-restricted-imports")
    .map((message) => message.message);
}

const view = "apps/desktop/src/views/planted/Planted.tsx";
const controller = "apps/desktop/src/controller/planted/planted.ts";
const rules = "apps/desktop/src/rules/planted/planted.ts";
const infrastructure = "apps/desktop/src/infrastructure/planted.ts";
const packageFile = "packages/domain/src/planted.ts";

describe("front-end import rules", () => {
  it.each([
    [view, 'import { invoke } from "../../infrastructure/bridge";', true],
    [view, 'import type { Bridge } from "../../infrastructure/bridge";', true],
    [view, 'import { pageBackEnd } from "../../infrastructure/nativeCommands";', true],
    [view, 'import { createStore } from "../../store/store";', true],
    [view, 'import { beginStartup } from "../../controller/workspace/startup";', true],
    [view, 'import { executeRun } from "../../controller/runs/execution";', true],
    [view, 'import { useRuns } from "../../controller/runs/useRuns";', false],
    [view, 'import { useAppController } from "../../controller/useAppController";', false],
    [view, 'import type { SnapshotSaver } from "../../controller/workspace/persistence";', false],
    [view, 'import type { PrimaryView } from "../../store/controllerState";', false],
    [view, 'import { IconButton } from "../../ui/IconButton";', false],
    [view, 'import { taskStatusLabel } from "../../rules/tasks/taskExperience";', false],
    [view, 'import { LearningContainerSidebar } from "../sidebar/LearningContainerSidebar";', false],
    [controller, 'import { invoke } from "../../infrastructure/bridge";', true],
    [controller, 'import { pageBackEnd } from "../../infrastructure/nativeCommands";', false],
    [rules, 'import { desktopShell } from "../../infrastructure/bridge";', true],
    [rules, 'import { pageBackEnd } from "../../infrastructure/nativeCommands";', true],
    [rules, 'import { updatePreference } from "../../controller/settings/updatePreference";', true],
    [rules, 'import { createStore } from "../../store/store";', true],
    [rules, 'import { createModelRuntime } from "../../model/runtime";', true],
    [rules, 'import { IconButton } from "../../ui/IconButton";', true],
    [rules, 'import type { ControllerContext } from "../../controller/context";', false],
    [rules, 'import type { ControllerState } from "../../store/controllerState";', false],
    [rules, 'import { taskStatusLabel } from "../tasks/taskExperience";', false],
    [rules, 'import { cutUtf16 } from "@quorvellin/domain";', false],
    [infrastructure, 'import { invoke } from "./bridge";', false],
    [packageFile, 'import { App } from "../../../apps/desktop/src/App";', true],
    [packageFile, 'import { App } from "@quorvellin/desktop";', true],
    [packageFile, 'import { parse } from "@quorvellin/contracts";', false],
  ])("%s: %s refused: %s", async (file, source, refused) => {
    const messages = await refusedImports(file, `${source}\n`);
    expect(messages.length > 0).toBe(refused);
  });
}, 60_000);

// The cycle rule follows imports through the files on disk, so each case
// plants real modules in a folder of its own that the rule covers.
describe("import cycles", () => {
  const planted: string[] = [];
  afterAll(() => {
    for (const folder of planted) fs.rmSync(folder, { recursive: true, force: true });
  });

  async function cycleReports(under: string, modules: Record<string, string>): Promise<number> {
    const folder = fs.mkdtempSync(path.join(repositoryRoot, under, "planted-cycle-"));
    planted.push(folder);
    for (const [name, source] of Object.entries(modules)) fs.writeFileSync(path.join(folder, name), `${source}\n`);
    const [result] = await eslint.lintFiles([path.join(folder, "a.ts")]);
    return (result?.messages ?? []).filter((message) => message.ruleId === "import-x/no-cycle").length;
  }

  const valueLoop = {
    "a.ts": 'import { b } from "./b";\nexport const a = () => b;',
    "b.ts": 'import { a } from "./a";\nexport const b = () => a;',
  };
  it.each([
    ["apps/desktop/src", "values", true, valueLoop],
    ["packages/domain/src", "values", true, valueLoop],
    [
      "apps/desktop/src",
      "types only",
      true,
      { "a.ts": 'import type { B } from "./b";\nexport type A = B[];', "b.ts": 'import type { A } from "./a";\nexport type B = { a: A };' },
    ],
    [
      "apps/desktop/src",
      "a type re-export",
      true,
      { "a.ts": 'import { b } from "./b";\nexport type A = typeof b;', "b.ts": 'export type { A } from "./a";\nexport const b = 1;' },
    ],
    [
      "apps/desktop/src",
      "a lazy import",
      true,
      { "a.ts": 'export const a = () => import("./b");', "b.ts": 'import type { a } from "./a";\nexport type B = typeof a;' },
    ],
    [
      "apps/desktop/src",
      "four modules round",
      true,
      {
        "a.ts": 'import { b } from "./b";\nexport const a = () => b;',
        "b.ts": 'import { c } from "./c";\nexport const b = () => c;',
        "c.ts": 'import type { D } from "./d";\nexport const c = (d: D) => d;',
        "d.ts": 'import type { a } from "./a";\nexport type D = typeof a;',
      },
    ],
    [
      "apps/desktop/src",
      "one way only",
      false,
      { "a.ts": 'import { b } from "./b";\nexport const a = () => b;', "b.ts": "export const b = 1;" },
    ],
  ])("%s, %s: refused: %s", async (under, _kind, refused, modules) => {
    expect((await cycleReports(under, modules)) > 0).toBe(refused);
  });
}, 60_000);

// A module beside App.tsx would belong to no layer, so no import rule would
// say who may use it.
describe("the source root", () => {
  it("holds only the entry files and the layer folders", () => {
    const root = path.join(repositoryRoot, "apps/desktop/src");
    const entries = fs.readdirSync(root, { withFileTypes: true });
    const files = entries.filter((entry) => entry.isFile()).map((entry) => entry.name);
    const folders = entries
      .filter((entry) => entry.isDirectory() && !entry.name.startsWith("planted-cycle-"))
      .map((entry) => entry.name);
    expect(files.sort()).toEqual(["App.tsx", "README.md", "lessonPreviewHook.tsx", "main.tsx", "vite-env.d.ts"]);
    expect(folders.sort()).toEqual(["controller", "harness", "infrastructure", "model", "rules", "store", "ui", "views"]);
  });
});
