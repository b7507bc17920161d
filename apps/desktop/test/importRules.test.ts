// The import rules of eslint.config.js, checked on planted files through
// ESLint's own API: each line names where a file sits, what it imports, and
// whether the layering rule must refuse it.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { ESLint } from "eslint";
import { describe, expect, it } from "vitest";

const repositoryRoot = fileURLToPath(new URL("../../..", import.meta.url));
const eslint = new ESLint({ cwd: repositoryRoot });

async function refusedImports(file: string, source: string): Promise<string[]> {
  const [result] = await eslint.lintText(source, { filePath: path.join(repositoryRoot, file) });
  return (result?.messages ?? [])
    .filter((message) => message.ruleId === "@typescript-eslint/no-restricted-imports")
    .map((message) => message.message);
}

const view = "apps/desktop/src/views/planted/Planted.tsx";
const controller = "apps/desktop/src/controller/planted.ts";
const pureHelper = "apps/desktop/src/plantedHelper.ts";
const infrastructure = "apps/desktop/src/infrastructure/planted.ts";
const packageFile = "packages/domain/src/planted.ts";

describe("front-end import rules", () => {
  it.each([
    [view, 'import { invoke } from "../../infrastructure/bridge";', true],
    [view, 'import type { Bridge } from "../../infrastructure/bridge";', true],
    [view, 'import { pageBackEnd } from "../../infrastructure/nativeCommands";', true],
    [view, 'import { createStore } from "../../store/store";', true],
    [view, 'import { beginStartup } from "../../controller/startup";', true],
    [view, 'import { useAppController } from "../../controller/useAppController";', false],
    [view, 'import type { PersistenceStatus } from "../../controller/persistence";', false],
    [view, 'import type { PrimaryView } from "../../store/controllerState";', false],
    [view, 'import { IconButton } from "../../ui/IconButton";', false],
    [view, 'import { taskStatusLabel } from "../../taskExperience";', false],
    [view, 'import { LearningContainerSidebar } from "../sidebar/LearningContainerSidebar";', false],
    [controller, 'import { invoke } from "../infrastructure/bridge";', true],
    [controller, 'import { pageBackEnd } from "../infrastructure/nativeCommands";', false],
    [pureHelper, 'import { desktopShell } from "./infrastructure/bridge";', true],
    [pureHelper, 'import { updatePreference } from "./controller/preferences";', true],
    [pureHelper, 'import type { Preferences } from "./controller/preferences";', false],
    [infrastructure, 'import { invoke } from "./bridge";', false],
    [packageFile, 'import { App } from "../../../apps/desktop/src/App";', true],
    [packageFile, 'import { App } from "@quorvellin/desktop";', true],
    [packageFile, 'import { parse } from "@quorvellin/contracts";', false],
  ])("%s: %s refused: %s", async (file, source, refused) => {
    const messages = await refusedImports(file, `${source}\n`);
    expect(messages.length > 0).toBe(refused);
  });
}, 60_000);
