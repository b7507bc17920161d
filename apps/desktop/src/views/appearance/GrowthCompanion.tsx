// The companion card of the task header: the chosen expert and the state of
// the current task, with a way to consult the expert again.
import "./GrowthCompanion.css";
import { MessageCircleMore, X } from "lucide-react";
import type { ReactNode } from "react";
import type { ExpertProfile } from "@quorvellin/skills";
import { companionStatusPresentation } from "../../rules/settings/appearanceExperience";
import type { CompanionStatus } from "../../rules/settings/appearanceExperience";
import { ExpertAvatar } from "./ExpertAvatar";

export interface GrowthCompanionProps {
  expert: ExpertProfile;
  icon: ReactNode;
  status: CompanionStatus;
  onContinue: () => void;
  onHide: () => void;
}

export function GrowthCompanion({ expert, icon, status, onContinue, onHide }: GrowthCompanionProps) {
  const { label, detail, tone } = companionStatusPresentation(status);
  const busy = status === "running" || status === "waiting";
  return (
    <aside
      className={`growth-companion growth-companion-${tone} expert-card-${expert.accent}`}
      aria-label={`${expert.displayName}成长伙伴`}
      aria-live="polite"
    >
      <ExpertAvatar expert={expert} icon={icon} size="companion" />
      <button
        type="button"
        className="growth-companion-main"
        disabled={busy}
        title={[expert.displayName, label, detail].join(" · ")}
        onClick={onContinue}
      >
        <span className="growth-companion-identity">
          <small>成长伙伴 · {expert.displayName}</small>
          <strong>
            <i />
            {label}
          </strong>
        </span>
        <span className="growth-companion-detail">{detail}</span>
        {busy ? null : (
          <span className="growth-companion-action">
            <MessageCircleMore size={13} />
            继续请教
          </span>
        )}
      </button>
      <button type="button" className="growth-companion-hide" aria-label="暂时隐藏成长伙伴" title="暂时隐藏" onClick={onHide}>
        <X size={13} />
      </button>
    </aside>
  );
}
