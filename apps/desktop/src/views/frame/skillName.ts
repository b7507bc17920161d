// The display name of the composer's built-in skill, the first skill's for an unknown id.
import { officialSkills } from "@quorvellin/skills";

export function skillName(skillId: string): string {
  const skill = officialSkills.find((candidate) => candidate.manifest.id === skillId) ?? officialSkills[0];
  return skill?.manifest.displayName ?? "";
}
