import { expect, it } from "vitest";
import * as skills from "@quorvellin/skills";

it("exports every rule the other packages call", () => {
  const names = [
    "parseSkillManifest", "parseSkillDocument", "externalSkillId", "skillDocumentMetadata", "installedSkillFromDecision",
    "riskFindingLines", "skillRiskRules", "assessSkillRisk", "scanSkillManifest", "collectScanTexts", "riskEvidence",
    "classifyTaskContext", "filterStudentStateWrites", "detectSafetySignals", "safetyEscalationGuidance",
    "allowsAutomaticStudentWrites", "officialCapabilities", "listCapabilities", "installedCapabilityId",
    "installedCapabilityDescriptor", "searchCapabilities", "detectEscalationSignals", "scoreCapability",
    "officialCapabilityId", "buildCapabilityRoute", "applyCapabilityRoute", "activateCapabilities",
    "upgradeCapabilityRoute", "normalizeSearchText", "searchTokens", "phraseMatches", "interactiveLessonSchema",
    "normalizeLesson", "officialSkills", "readSkillOutput", "parseSkillOutput", "extractJsonCandidates",
    "citedEvidenceIds", "skillMemoryCandidates", "SkillOutputContractError",
    "expertProfileList", "expertCategories", "expertInstructionBlock", "filterExperts", "parseSavedExpertIds",
    "expertStarterScenarios", "starterScenarios", "parseSkillChatCommand", "skillDownloadUrl", "fetchSkillDocument",
    "scanSkillDocument", "familyPrivateSkillRecord", "selectedSkillInstructions", "wechatSkillInstallReply",
    "wechatForceInstallRefusal", "planTask", "fallbackTaskPlan", "buildPlannerRequest", "readPlannerAnswer",
    "selectSkillByRules", "taskGoalDefaults", "taskContextDecision", "scheduledTaskFromOutput",
    "reviewScheduleFromOutput", "dueScheduledTask", "classifyScheduledReply", "applyExecutionDecision",
    "stageReviewWindow", "buildFamilySkillRequest", "parseFamilySkillDecision", "nextPatchVersion",
    "familySkillFromDecision", "installedSkillFromScan",
  ];
  expect(names.filter((name) => !(name in skills))).toEqual([]);
});
