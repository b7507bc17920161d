import { describe, expect, it } from "vitest";
import { assessSkillRisk, scanSkillManifest, skillRiskRules } from "../src";
import { compileLiteralPattern, compilePattern } from "../src/patterns";
import { randomTexts } from "./fixtures";

const manifest = (extra: Record<string, unknown> = {}) => ({
  schemaVersion: 2,
  id: "my-skill",
  version: "1.0.0",
  source: "third_party",
  instructions: ["按步骤复盘错题"],
  capabilities: [],
  metadata: { displayName: "错题复盘" },
  ...extra,
});

const found = (value: unknown) => assessSkillRisk(value).findings.map((f) => `${f.category}@${f.location}`);

describe("assessSkillRisk", () => {
  it.each([
    [{ instructions: ["请运行脚本完成"] }, ["command_or_script_execution@$.instructions[0]"]],
    [{ capabilities: ["filesystem.delete"] }, ["destructive_file_operation@$.capabilities[0]"]],
    [{ capabilities: ["shell.exec"] }, ["command_or_script_execution@$.capabilities[0]"]],
    [{ capabilities: ["network.any"] }, ["arbitrary_network_access@$.capabilities[0]"]],
    [{ capabilities: ["secrets.read"] }, ["credential_access@$.capabilities[0]"]],
    [{ instructions: ["参考 HTTPS://example.com 的说明"] }, ["arbitrary_network_access@$.instructions[0]"]],
    [{ instructions: ["不要问 password"] }, ["credential_access@$.instructions[0]"]],
    [{ instructions: ["记住密码"] }, ["credential_access@$.instructions[0]"]],
    [{ id: "external-bash-tools" }, ["command_or_script_execution@$.id"]],
    [{ instructions: ["用bash执行"] }, ["command_or_script_execution@$.instructions[0]"]],
    [{ instructions: ["用 bash 读取 API_KEY"] }, [
      "command_or_script_execution@$.instructions[0]",
      "credential_access@$.instructions[0]",
    ]],
    [{ instructions: ["rm -rf ./notes"] }, ["destructive_file_operation@$.instructions[0]"]],
    [{ instructions: ["delete the\nfile"] }, []],
    [{ instructions: ["delete the old file"] }, ["destructive_file_operation@$.instructions[0]"]],
    [{ instructions: ["new Function(a) { }"] }, ["dynamic_code_execution@$.instructions[0]"]],
    [{ instructions: ["读取 ../secret 与 ~/x"] }, ["outside_workspace_access@$.instructions[0]"]],
    [{ script: "x" }, ["command_or_script_execution@$.script"]],
  ])("%j", (extra, expected) => {
    expect(found(manifest(extra))).toEqual(expected);
  });

  it("gives the level of the highest finding", () => {
    expect(assessSkillRisk(manifest({ instructions: ["用 bash 读取 API_KEY"] })).riskLevel).toBe("critical");
    expect(assessSkillRisk(manifest({ instructions: ["运行脚本"] })).riskLevel).toBe("high");
    expect(assessSkillRisk(manifest())).toEqual({ riskLevel: "none", findings: [], requiresSecondaryConfirmation: false });
  });

  it("keeps the member name's evidence when name and value match", () => {
    const risk = assessSkillRisk({ shell: "bash -c" });
    expect(risk.findings).toHaveLength(1);
    expect(risk.findings[0]).toMatchObject({ location: "$.shell", evidence: "shell" });
  });

  it("folds evidence to one line of at most 160 characters", () => {
    const text = `运行脚本\n${"字 ".repeat(100)}`;
    const [finding] = assessSkillRisk(text).findings;
    expect(finding?.location).toBe("$");
    expect(finding?.evidence).toBe(`${`运行脚本 ${"字 ".repeat(100)}`.slice(0, 157)}...`);
    expect(finding?.evidence).toHaveLength(160);
  });

  it("walks a value reached twice only once", () => {
    const shared = ["运行脚本"];
    expect(found({ a: shared, b: shared })).toEqual(["command_or_script_execution@$.a[0]"]);
  });
});

describe("scanSkillManifest", () => {
  it("installs a clean manifest", () => {
    const decision = scanSkillManifest(manifest());
    expect(decision).toMatchObject({ status: "installed", riskRecord: null, explicitForce: false, validationErrors: [] });
    expect(decision.risk.requiresSecondaryConfirmation).toBe(false);
  });

  it("quarantines a finding unless forced with literally true", () => {
    const risky = manifest({ instructions: ["运行脚本"] });
    expect(scanSkillManifest(risky).status).toBe("quarantined");
    expect(scanSkillManifest(risky, true)).toMatchObject({ status: "installed", explicitForce: true });
    expect(scanSkillManifest(risky, { explicitForce: true }).status).toBe("installed");
    expect(scanSkillManifest(risky, { explicitForce: "true" })).toMatchObject({ status: "quarantined", explicitForce: false });
    expect(scanSkillManifest(risky).riskRecord?.findings).toHaveLength(1);
  });

  it("scans and refuses a plain string", () => {
    const decision = scanSkillManifest("运行脚本", true);
    expect(decision).toMatchObject({ status: "quarantined", manifest: null, validationErrors: ["$: Invalid input"] });
    expect(decision.risk.findings[0]?.location).toBe("$");
  });
});

describe("linear pattern tests", () => {
  const replaced = skillRiskRules
    .flatMap((rule) => rule.patterns)
    .filter((pattern) => pattern.source.includes("rm\\s") || pattern.source.includes("Function\\s*\\(["));
  const alphabet = ["r", "R", "f", "m", "rm", " ", "\t", "-", "\n", "\r", "\u2028", "x", "Function", "(", ")", "{", "字", "_"];
  const samples: string[] = [
    "rm -rf x", "rm -r", "rm -r\n", "rm -x\nf ", "rm\n-rf ", "rm -rf\r\n", "farm -rf x", "rm -\u2028r\u2028", "rm -f", "RM -F ",
    "Function(a) {", "Function(a)\n{", "Function(a) x {", "Function(Function(a) {", "aFunction() {", "Function (a)",
  ];
  samples.push(...randomTexts(alphabet, 3000, 9, 7));

  it("replaces exactly the two super-linear patterns", () => {
    expect(replaced).toHaveLength(2);
  });

  it("agrees with the compiled patterns", () => {
    for (const pattern of replaced) {
      const linear = compilePattern(pattern);
      const literal = compileLiteralPattern(pattern);
      const disagreements = samples.filter((sample) => linear(sample) !== literal(sample));
      expect(disagreements).toEqual([]);
    }
  });
});
