// Saving a validated result as an artifact proposal. The full flow (the
// artifact broker, the lesson export, the reload) replaces this module; until
// then nothing is saved, so a completion that needs a save fails plainly.
import type { SkillPlan } from "@quorvellin/contracts";
import type { ControllerContext } from "./context";

export interface RunResultRequest {
  plan: SkillPlan;
  taskId: string;
  body: string;
}

/** True when the artifact was proposed (and, in the shell, the state reloaded). */
export async function saveRunResult(_context: ControllerContext, _request?: RunResultRequest): Promise<boolean> {
  return false;
}
