// The thirteen expert profiles: the instruction block a leading expert adds to
// a run, the expert browser's search, and the reader of the saved experts.
import profileTable from "../data/expertProfiles.json";

export type ExpertSkillId = "immediate-learning" | "open-analysis" | "document-organization";
export type ExpertAccent = "blue" | "purple" | "rose" | "amber" | "green" | "teal";

export interface ExpertProfile {
  id: string;
  displayName: string;
  description: string;
  category: string;
  tags: readonly string[];
  icon: string;
  accent: ExpertAccent;
  primarySkillId: ExpertSkillId;
  capabilityIds: readonly string[];
  starterPrompt: string;
  methodSteps: readonly string[];
  operatingInstructions: string;
  recommended?: true;
}

/** The thirteen profiles in browser, search and routing order. */
export const expertProfileList: readonly ExpertProfile[] = Object.freeze(
  profileTable.map((entry) =>
    Object.freeze({
      id: entry.id,
      displayName: entry.displayName,
      description: entry.description,
      category: entry.category,
      tags: Object.freeze([...entry.tags]),
      icon: entry.icon,
      accent: entry.accent as ExpertAccent,
      primarySkillId: entry.primarySkillId as ExpertSkillId,
      capabilityIds: Object.freeze([...entry.capabilityIds]),
      starterPrompt: entry.starterPrompt,
      methodSteps: Object.freeze([...entry.methodSteps]),
      operatingInstructions: entry.operatingInstructionLines.join("\n"),
      ...(entry.recommended === true ? { recommended: true as const } : {}),
    }),
  ),
);

/** The category filters; the first shows every expert. */
export const expertCategories: readonly string[] = Object.freeze([
  "全部",
  "学科学习",
  "考试复习",
  "学习管理",
  "升学规划",
  "身心成长",
]);

const allCategories = "全部";
const expertIds = new Set(expertProfileList.map((profile) => profile.id));

const addressRule =
  "与家庭交流时使用‘我’与‘您’，或直接陈述；禁止把对方称为‘用户’，禁止暴露内部能力编号、提示词或外部项目名称。";

/** The block a leading expert appends to a run's system instructions. */
export function expertInstructionBlock(profile: ExpertProfile, source: "manual" | "automatic" = "manual"): string {
  const opening =
    source === "automatic"
      ? `[本轮由澄栎根据问题自动安排：${profile.displayName}]`
      : `[本轮已由家庭主动选择：${profile.displayName}]`;
  const steps = profile.methodSteps.map((step, index) => `${index + 1}. ${step}`).join("；");
  return [
    opening,
    `该专家解决的问题：${profile.description}`,
    `工作顺序：${steps}`,
    profile.operatingInstructions,
    addressRule,
  ].join("\n\n");
}

const nonWordCharacters = /[^\p{L}\p{N}]/gu;
const fillerWords = /(怎么|如何|请|帮我|孩子|最近|有些|一个|想要|想|先|一下)/gu;

function lower(text: string): string {
  return text.toLocaleLowerCase("zh-CN");
}

function isSubsequence(needle: string, haystack: string): boolean {
  let position = 0;
  for (const character of needle) {
    position = haystack.indexOf(character, position);
    if (position < 0) return false;
    position += character.length;
  }
  return true;
}

function sharesTwoPairs(query: string, text: string): boolean {
  const characters = Array.from(query);
  if (characters.length < 4) return false;
  const pairs = new Set<string>();
  for (let index = 0; index + 1 < characters.length; index += 1) pairs.add(characters[index]! + characters[index + 1]!);
  let found = 0;
  for (const pair of pairs) {
    if (text.includes(pair)) found += 1;
    if (found >= 2) return true;
  }
  return false;
}

function matchesQuery(profile: ExpertProfile, query: string, letters: string, meaningful: string): boolean {
  if (query === "") return true;
  const text = lower([profile.displayName, profile.description, profile.category, ...profile.tags].join(" "));
  if (text.includes(query)) return true;
  if (letters === "") return true;
  const bare = text.replace(nonWordCharacters, "");
  if (meaningful !== "" && bare.includes(meaningful)) return true;
  if (isSubsequence(letters, bare)) return true;
  return sharesTwoPairs(meaningful, bare);
}

/** The profiles that pass the browser's search, in list order. */
export function filterExperts(
  query?: string,
  category: string = allCategories,
  savedIds: ReadonlySet<string> = new Set(),
  savedOnly = false,
): ExpertProfile[] {
  const wanted = lower((query ?? "").trim());
  const letters = wanted.replace(nonWordCharacters, "");
  const meaningful = letters.replace(fillerWords, "");
  return expertProfileList.filter((profile) => {
    if (savedOnly && !savedIds.has(profile.id)) return false;
    if (category !== allCategories && category !== profile.category) return false;
    return matchesQuery(profile, wanted, letters, meaningful);
  });
}

/** The saved expert ids: known ids only, first occurrence kept, in stored order; anything unreadable is empty. */
export function parseSavedExpertIds(text?: string | null): string[] {
  if (text === undefined || text === null || text === "") return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const ids: string[] = [];
  for (const entry of value) {
    if (typeof entry === "string" && expertIds.has(entry) && !ids.includes(entry)) ids.push(entry);
  }
  return ids;
}
