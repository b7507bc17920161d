// The risk scan of an outside skill: every member name and text of the
// manifest is matched against six fixed rules; any finding quarantines the
// skill until the family confirms. The scan reads text only.
import rulesTable from "../data/skillRiskRules.json";
import { compilePattern } from "./patterns";
import type { PatternSource, TextTest } from "./patterns";
import { check, violationLine } from "./validation";
import { skillManifestSchema } from "./skillManifest";
import type { SkillManifest } from "./skillManifest";

export type SkillRiskCategory =
  | "command_or_script_execution"
  | "dynamic_code_execution"
  | "arbitrary_network_access"
  | "credential_access"
  | "outside_workspace_access"
  | "destructive_file_operation";

export type SkillRiskLevel = "none" | "medium" | "high" | "critical";

const levelRank: Record<SkillRiskLevel, number> = { none: 0, medium: 1, high: 2, critical: 3 };

export interface SkillRiskRule {
  category: SkillRiskCategory;
  riskLevel: SkillRiskLevel;
  message: string;
  patterns: readonly PatternSource[];
}

export interface SkillRiskFinding {
  category: SkillRiskCategory;
  riskLevel: SkillRiskLevel;
  location: string;
  evidence: string;
  message: string;
}

export interface SkillRiskAssessment {
  riskLevel: SkillRiskLevel;
  findings: SkillRiskFinding[];
  requiresSecondaryConfirmation: boolean;
}

export interface SkillInstallDecision {
  status: "installed" | "quarantined";
  manifest: SkillManifest | null;
  risk: SkillRiskAssessment;
  riskRecord: SkillRiskAssessment | null;
  explicitForce: boolean;
  validationErrors: string[];
}

export const skillRiskRules: readonly SkillRiskRule[] = rulesTable as SkillRiskRule[];

const compiledRules = skillRiskRules.map((rule) => ({ rule, tests: rule.patterns.map(compilePattern) as TextTest[] }));

export interface ScanText {
  location: string;
  text: string;
}

/** Member names and texts of a value in document order, each with where it stands ("$.instructions[0]"). */
export function collectScanTexts(value: unknown, location = "$"): ScanText[] {
  const texts: ScanText[] = [];
  const seen = new Set<object>();
  const walk = (current: unknown, at: string) => {
    if (typeof current === "string") {
      texts.push({ location: at, text: current });
      return;
    }
    if (typeof current !== "object" || current === null || seen.has(current)) return;
    seen.add(current);
    if (Array.isArray(current)) {
      current.forEach((element, index) => walk(element, `${at}[${index}]`));
      return;
    }
    for (const [name, member] of Object.entries(current)) {
      texts.push({ location: `${at}.${name}`, text: name });
      walk(member, `${at}.${name}`);
    }
  };
  walk(value, location);
  return texts;
}

/** The matching text on one line, at most 160 characters. */
export function riskEvidence(text: string): string {
  const folded = text.replace(/\s+/gu, " ").trim();
  return folded.length > 160 ? `${folded.slice(0, 157)}...` : folded;
}

/** The findings of the six rules over every scan text of the value. */
export function assessSkillRisk(value: unknown): SkillRiskAssessment {
  const findings: SkillRiskFinding[] = [];
  const made = new Set<string>();
  for (const { location, text } of collectScanTexts(value)) {
    for (const { rule, tests } of compiledRules) {
      const key = `${rule.category}\u0000${location}`;
      if (made.has(key) || !tests.some((test) => test(text))) continue;
      made.add(key);
      findings.push({
        category: rule.category,
        riskLevel: rule.riskLevel,
        location,
        evidence: riskEvidence(text),
        message: rule.message,
      });
    }
  }
  const riskLevel = findings.reduce<SkillRiskLevel>(
    (highest, finding) => (levelRank[finding.riskLevel] > levelRank[highest] ? finding.riskLevel : highest),
    "none",
  );
  return { riskLevel, findings, requiresSecondaryConfirmation: findings.length > 0 };
}

/** The install decision: validation and risk scan; never fails. Force counts only when literally true. */
export function scanSkillManifest(value: unknown, force?: boolean | { explicitForce?: unknown }): SkillInstallDecision {
  const explicitForce = force === true || (typeof force === "object" && force !== null && force.explicitForce === true);
  const risk = assessSkillRisk(value);
  const checked = check(skillManifestSchema, value);
  const manifest = checked.success ? checked.data : null;
  const validationErrors = checked.success ? [] : checked.violations.map(violationLine);
  const installed = manifest !== null && (risk.findings.length === 0 || explicitForce);
  return {
    status: installed ? "installed" : "quarantined",
    manifest,
    risk,
    riskRecord: risk.findings.length > 0 ? risk : null,
    explicitForce,
    validationErrors,
  };
}
