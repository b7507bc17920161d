// The tools a model may be offered, with the JSON Schemas of their arguments.
import type { ModelTool } from "@quorvellin/contracts";

type JsonSchema = Record<string, unknown>;

const string = (minLength: number, maxLength: number): JsonSchema => ({ type: "string", minLength, maxLength });
const integer = (minimum: number, maximum: number): JsonSchema => ({ type: "integer", minimum, maximum });
const oneOf = (values: string[]): JsonSchema => ({ type: "string", enum: values });

function object(properties: Record<string, JsonSchema>, required: string[]): JsonSchema {
  return { type: "object", properties, required, additionalProperties: false };
}

export const modelToolDefinitions: readonly ModelTool[] = [
  {
    name: "workspace.search",
    description: "Search text files in the current student's local workspace for relevant evidence.",
    inputSchema: object({ query: string(1, 200), limit: integer(1, 10) }, ["query"]),
  },
  {
    name: "workspace.read",
    description: "Read one search result from the current student's local workspace.",
    inputSchema: object({ relativePath: string(1, 500) }, ["relativePath"]),
  },
  {
    name: "capability.search",
    description:
      "Search the approved local capability registry when the current approach is insufficient or a better Skill, plugin, or renderer may help.",
    inputSchema: object({ query: string(1, 500), limit: integer(1, 8) }, ["query"]),
  },
  {
    name: "capability.activate",
    description:
      "Activate one to three approved capabilities returned by capability.search. Activation never expands the permissions already granted to this task.",
    inputSchema: object(
      { capabilityIds: { type: "array", items: string(1, 128), minItems: 1, maxItems: 3, uniqueItems: true } },
      ["capabilityIds"],
    ),
  },
  {
    name: "component.ensure-official",
    description: "Install, verify, or upgrade an approved official support component needed for this task.",
    inputSchema: object({ componentId: oneOf(["learning-methods-core"]) }, ["componentId"]),
  },
  {
    name: "memory.update",
    description: "Confirm, dispute, exclude, or correct one cited memory observation when the user asks in natural language.",
    inputSchema: object(
      {
        observationId: string(1, 160),
        action: oneOf(["confirm", "dispute", "exclude", "correct"]),
        replacementStatement: string(1, 2000),
      },
      ["observationId", "action"],
    ),
  },
  {
    name: "memory.delete",
    description: "Permanently delete one cited memory observation. This always requires explicit user confirmation.",
    inputSchema: object({ observationId: string(1, 160) }, ["observationId"]),
  },
  {
    name: "vocabulary.add",
    description:
      "Add one to twenty English words or phrases that the user explicitly asked to save to the current student's local vocabulary memory. Each item must include its meaning in the current context; preserve a source sentence when available.",
    inputSchema: object(
      {
        items: {
          type: "array",
          items: object(
            {
              term: string(1, 120),
              meaning: string(1, 2000),
              sourceSentence: string(1, 4000),
              sourceTitle: string(1, 240),
              phonetic: string(1, 160),
              partOfSpeech: string(1, 80),
            },
            ["term", "meaning"],
          ),
          minItems: 1,
          maxItems: 20,
        },
      },
      ["items"],
    ),
  },
  {
    name: "english.lexicon.lookup",
    description:
      "Search the installed, signed, content-only English knowledge pack for a word, meaning, example, or word family before explaining or saving it.",
    inputSchema: object({ query: string(1, 120), limit: integer(1, 20) }, ["query"]),
  },
];
