// Outside skills as declarative manifests: the reading of a downloaded skill
// document and the installed-skill record made from an install decision. A
// manifest is instruction text only; nothing in it runs.
import { installedSkillRecordSchema } from "@quorvellin/contracts";
import type { InstalledSkillRecord } from "@quorvellin/contracts";
import { check, ValidationError } from "./validation";
import type { SkillInstallDecision } from "./capabilityAudit";
import { parseSkillManifest } from "./skillManifest";
import type { SkillManifest, SkillManifestMetadata } from "./skillManifest";

export const skillDocumentLimitMessage = "Skill 文档为空或超过 100,000 个字符";

/** A downloaded skill document (a JSON manifest, or Markdown or plain text as one instruction) as a manifest. */
export function parseSkillDocument(sourceUrl: string, document: string): SkillManifest {
  const text = document.trim();
  if (text.length === 0 || text.length > 100000) throw new Error(skillDocumentLimitMessage);
  let json: unknown;
  let readAsJson = true;
  try {
    json = JSON.parse(text);
  } catch (error) {
    if (text.startsWith("{") || text.startsWith("[")) throw error;
    readAsJson = false;
  }
  if (readAsJson && typeof json === "object" && json !== null) {
    return parseSkillManifest(Array.isArray(json) ? json : { ...json, source: "third_party" });
  }
  return parseSkillManifest({
    schemaVersion: 2,
    id: externalSkillId(sourceUrl),
    version: "1.0.0",
    source: "third_party",
    instructions: [text],
    capabilities: [],
    metadata: skillDocumentMetadata(text),
  });
}

function urlPath(sourceUrl: string): string {
  if (URL.canParse(sourceUrl)) return new URL(sourceUrl).pathname;
  return sourceUrl.split(/[?#]/u)[0] ?? "";
}

/** "external-" and a stem of at most 80 characters taken from the URL's still-encoded path. */
export function externalSkillId(sourceUrl: string): string {
  const segments = urlPath(sourceUrl)
    .split("/")
    .filter((segment) => segment.length > 0);
  let stem = (segments.at(-1) ?? "").replace(/\.(?:md|json)$/iu, "");
  if (stem.length === 0) stem = segments.at(-2) ?? "imported";
  stem = stem
    .normalize("NFKD")
    .toLocaleLowerCase("en")
    .replace(/[^a-z0-9._-]+/gu, "-")
    .replace(/^[._-]+|[._-]+$/gu, "")
    .slice(0, 80);
  return `external-${stem.length > 0 ? stem : "skill"}`;
}

/** Display name and description read from "name:" and "description:" lines or the first level-one heading. */
export function skillDocumentMetadata(document: string): SkillManifestMetadata {
  const name = /^name:\s*(.+)$/imu.exec(document)?.[1] ?? /^#\s+(.+)$/mu.exec(document)?.[1];
  const displayName = (name?.trim() ?? "外部 Skill").slice(0, 200);
  const description = /^description:\s*(.+)$/imu.exec(document)?.[1]?.trim().slice(0, 4000);
  return description ? { displayName, description } : { displayName };
}

const defaultInstalledDescription = "从外部声明导入的指令型 Skill。";

// An installed-skill record holds less than a manifest may: values beyond
// the record's limits are cut so the record always meets its schema.
const recordLimits = { displayName: 120, description: 2000, instructions: 262144, findings: 100 };

/** Where a skill command came from: typed at the computer, or relayed from the family's phone. */
export type SkillCommandChannel = "desktop" | "wechat";

/**
 * The installed-skill record of an install decision; fails without a manifest.
 * A skill installed from a phone message stays quarantined whatever the scan
 * found: nobody may be at the computer to see what was installed.
 */
export function installedSkillFromDecision(
  decision: Pick<SkillInstallDecision, "status" | "manifest" | "validationErrors" | "risk">,
  sourceUrl: string,
  workspaceId: string,
  studentId: string | undefined,
  now: string,
  channel: SkillCommandChannel = "desktop",
): InstalledSkillRecord {
  const manifest = decision.manifest;
  if (!manifest) {
    throw new Error(decision.validationErrors.length > 0 ? decision.validationErrors.join("；") : "Skill 声明无效");
  }
  const record = {
    id: manifest.id,
    source: manifest.source,
    displayName: manifest.metadata.displayName.slice(0, recordLimits.displayName),
    description: (manifest.metadata.description ?? defaultInstalledDescription).slice(0, recordLimits.description),
    version: manifest.version,
    status: decision.status === "installed" && channel !== "wechat" ? "enabled" : "quarantined",
    instructions: manifest.instructions.join("\n\n").slice(0, recordLimits.instructions),
    sourceUrl,
    riskFindings: riskFindingLines(decision).slice(0, recordLimits.findings),
    workspaceId,
    ...(studentId === undefined ? {} : { studentId }),
    createdAt: now,
    updatedAt: now,
  };
  const checked = check(installedSkillRecordSchema, record);
  if (!checked.success) throw new ValidationError(checked.violations);
  return checked.data;
}

/** One line "<category>: <message> (<location>)" per finding, each at most 1,000 characters. */
export function riskFindingLines(decision: Pick<SkillInstallDecision, "risk">): string[] {
  return decision.risk.findings.map((finding) =>
    `${finding.category}: ${finding.message} (${finding.location})`.slice(0, 1000),
  );
}
