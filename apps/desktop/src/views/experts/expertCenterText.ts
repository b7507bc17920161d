// The status lines of the capability tab.
import type { InstalledSkillRecord } from "@quorvellin/contracts";
import type { SupportComponentStatus } from "../../infrastructure/nativeCommandTypes";
import type { SupportComponentState } from "../../store/controllerState";

const componentStateWords: Record<SupportComponentState, string> = {
  ready: "已就绪",
  installing: "正在准备",
  failed: "暂不可用",
  idle: "首次需要时自动安装",
  checking: "首次需要时自动安装",
};

export function supportComponentLine(status: SupportComponentStatus | null, state: SupportComponentState): string {
  const version = status?.activeVersion ? ` · 版本 ${status.activeVersion}` : "";
  return `官方支持组件${version} · ${componentStateWords[state]}`;
}

export function installedSkillStateLine(
  skill: Pick<InstalledSkillRecord, "source" | "version" | "status" | "riskFindings">,
): string {
  const origin = skill.source === "family_private" ? "家庭私有" : "外部 Skill";
  let state = "已停用";
  if (skill.status === "enabled") state = "已启用";
  else if (skill.status === "quarantined") state = `已隔离（${skill.riskFindings.length} 项风险）`;
  return `${origin} · 版本 ${skill.version} · ${state}`;
}
