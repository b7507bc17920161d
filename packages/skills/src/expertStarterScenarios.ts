// The starter scenarios an active expert offers: a button label and the
// request it puts into the composer.
import scenarioTable from "../data/expertStarterScenarios.json";

export interface StarterScenario {
  label: string;
  prompt: string;
}

const table: Readonly<Record<string, readonly StarterScenario[]>> = scenarioTable;

/** The scenarios of every expert that has some, in order. */
export const expertStarterScenarios: Readonly<Record<string, readonly StarterScenario[]>> = Object.freeze(
  Object.fromEntries(
    Object.entries(table).map(([expertId, scenarios]) => [
      expertId,
      Object.freeze(scenarios.map((scenario) => Object.freeze({ ...scenario }))),
    ]),
  ),
);

/** The expert's scenarios; empty for an expert without any or an unknown id. */
export function starterScenarios(expertId: string): StarterScenario[] {
  return Object.hasOwn(expertStarterScenarios, expertId) ? [...expertStarterScenarios[expertId]!] : [];
}
