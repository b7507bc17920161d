import { describe, expect, it } from "vitest";
import { installedSkill } from "../../../test/support/records";
import { installedSkillStateLine, supportComponentLine } from "./expertCenterText";

describe("capability status lines", () => {
  it("name the component's version and state, and no version before the status is known", () => {
    expect(supportComponentLine(null, "checking")).toBe("官方支持组件 · 首次需要时自动安装");
    const status = { componentId: "learning-methods-core", displayName: "学习方法核心包", availableVersion: "1.2.0", activeVersion: "1.1.0", state: "ready" as const };
    expect(supportComponentLine(status, "ready")).toBe("官方支持组件 · 版本 1.1.0 · 已就绪");
    expect(supportComponentLine(status, "failed")).toBe("官方支持组件 · 版本 1.1.0 · 暂不可用");
  });

  it("describe an installed skill by origin, version and state", () => {
    const risky = installedSkill("x", { riskFindings: ["a", "b"], status: "quarantined" });
    expect(installedSkillStateLine(risky)).toBe("外部 Skill · 版本 1.0.0 · 已隔离（2 项风险）");
    expect(installedSkillStateLine({ ...risky, source: "family_private", status: "enabled" })).toBe("家庭私有 · 版本 1.0.0 · 已启用");
    expect(installedSkillStateLine({ ...risky, status: "disabled" })).toBe("外部 Skill · 版本 1.0.0 · 已停用");
  });
});
