// The expert centre: browse, star and summon the subject experts, and see
// what the system can do on its own. Choosing never runs anything: it only
// prepares the task view.
import "./ExpertCenterView.css";
import type { ReactNode } from "react";
import {
  BrainCircuit,
  Check,
  HardDrive,
  LoaderCircle,
  MessageSquareText,
  MonitorPlay,
  Puzzle,
  Search,
  ShieldCheck,
  Sparkles,
  Star,
  X,
} from "lucide-react";
import type { CapabilityManifest, InstalledSkillRecord } from "@quorvellin/contracts";
import { expertCategories, expertProfileList, officialSkills } from "@quorvellin/skills";
import type { ExpertProfile } from "@quorvellin/skills";
import type { SupportComponentStatus } from "../../infrastructure/nativeCommandTypes";
import type { ExpertCenterTab, SupportComponentState } from "../../store/controllerState";
import { ExpertAvatar } from "../appearance/ExpertAvatar";
import { expertIcon } from "../appearance/expertIcon";
import { LearningStateIllustration } from "../recovery/LearningStateIllustration";
import { installedSkillStateLine, supportComponentLine } from "./expertCenterText";

export interface ExpertCenterViewProps {
  tab: ExpertCenterTab;
  category: string;
  query: string;
  savedExpertIds: readonly string[];
  matchingExperts: readonly ExpertProfile[];
  chosenExpertId: string | null;
  capabilities: readonly CapabilityManifest[];
  installedSkills: readonly InstalledSkillRecord[];
  supportComponent: SupportComponentStatus | null;
  supportComponentState: SupportComponentState;
  supportComponentError: string;
  onTabChange: (tab: ExpertCenterTab) => void;
  onCategoryChange: (category: string) => void;
  onQueryChange: (query: string) => void;
  onShowAllExperts: () => void;
  onToggleSavedExpert: (expertId: string) => void;
  onContinueWithExpert: (expert: ExpertProfile) => void;
  onStartTaskWithText: (skillId: string, text: string) => void;
  onUseSkill: (skillId: string) => void;
  onUseInstalledSkill: (skillId: string, displayName: string, quarantined: boolean) => void;
}

const hiddenSkillIds = new Set(["scheduled-task", "stage-review", "scheduled-task-execution"]);

function Tabs({ tab, savedCount, onTabChange }: { tab: ExpertCenterTab; savedCount: number; onTabChange: (tab: ExpertCenterTab) => void }) {
  const entry = (value: ExpertCenterTab, label: string, extra?: ReactNode) => (
    <button
      type="button"
      role="tab"
      aria-selected={tab === value}
      className={tab === value ? "active" : undefined}
      onClick={() => onTabChange(value)}
    >
      {label}
      {extra}
    </button>
  );
  return (
    <div className="expert-center-navigation">
      <div className="expert-center-tabs" role="tablist" aria-label="专家中心栏目">
        {entry("experts", "专家")}
        {entry("saved", "我的专家", savedCount > 0 ? <span>{savedCount}</span> : undefined)}
        {entry("capabilities", "更多能力")}
      </div>
      <p>直接说问题即可，澄栎会自动安排；您也可以手动指定信任的专家。</p>
    </div>
  );
}

function ExpertCard({ expert, saved, chosen, props }: { expert: ExpertProfile; saved: boolean; chosen: boolean; props: ExpertCenterViewProps }) {
  return (
    <article className={`expert-card expert-card-${expert.accent}`}>
      <div className="expert-card-heading">
        <ExpertAvatar expert={expert} icon={expertIcon(expert.icon)} size="card" />
        <div className="expert-card-identity">
          <div className="expert-card-kicker">
            <span>{expert.category}</span>
            {expert.recommended === true && <span>家庭常用</span>}
          </div>
          <h3>{expert.displayName}</h3>
          <p>{expert.description}</p>
        </div>
        <button
          type="button"
          className={saved ? "expert-save-button saved" : "expert-save-button"}
          aria-label={`${saved ? "取消收藏" : "收藏"}${expert.displayName}`}
          aria-pressed={saved}
          onClick={() => props.onToggleSavedExpert(expert.id)}
        >
          <Star size={16} fill={saved ? "currentColor" : "none"} />
        </button>
      </div>
      <div className="expert-card-tags">
        {expert.tags.map((tag) => (
          <span key={tag}>{tag}</span>
        ))}
      </div>
      <div className="expert-method-summary">
        <strong>这位专家会这样帮您</strong>
        <ol>
          {expert.methodSteps.map((step, index) => (
            <li key={step}>
              <span>{index + 1}</span>
              {step}
            </li>
          ))}
        </ol>
      </div>
      <div className="expert-card-footer">
        <span className="expert-official-mark">
          <ShieldCheck size={14} />
          澄栎官方专家
        </span>
        <button
          type="button"
          className="expert-summon-button"
          aria-label={`请${expert.displayName}帮我`}
          disabled={chosen}
          onClick={() => props.onContinueWithExpert(expert)}
        >
          {chosen ? "当前专家" : "请这位专家帮我"}
        </button>
      </div>
    </article>
  );
}

function ExpertBrowser(props: ExpertCenterViewProps) {
  const { tab, savedExpertIds } = props;
  const saved = new Set(savedExpertIds);
  return (
    <>
      {tab === "experts" && (
        <section className="expert-guidance-banner" aria-label="专家选择帮助">
          <span className="expert-guidance-icon">
            <Sparkles size={19} />
          </span>
          <div>
            <strong>不需要先选专家，直接说遇到了什么</strong>
            <span>澄栎默认自动安排合适的专家；只有您想指定时，才需要从下方选择。</span>
          </div>
          <button
            type="button"
            className="primary-button"
            onClick={() => props.onStartTaskWithText("immediate-learning", "孩子最近遇到的问题是：")}
          >
            <MessageSquareText size={16} />
            直接说问题
          </button>
        </section>
      )}
      <div className="expert-browser-toolbar">
        <div>
          <h2>{tab === "saved" ? "我的专家" : "澄栎专家团"}</h2>
          {tab === "experts" && (
            <>
              <span className="expert-beta-badge">Beta</span>
              <span className="expert-count-badge">{`${expertProfileList.length} 位专家`}</span>
            </>
          )}
        </div>
        <label className="expert-search-box">
          <Search size={16} />
          <input
            type="search"
            aria-label="搜索专家"
            placeholder="搜索问题，例如：数学题听不懂"
            value={props.query}
            onChange={(event) => props.onQueryChange(event.target.value)}
          />
          {props.query !== "" && (
            <button type="button" aria-label="清空专家搜索" onClick={() => props.onQueryChange("")}>
              <X size={14} />
            </button>
          )}
        </label>
      </div>
      <div className="expert-category-filter" aria-label="专家分类">
        {expertCategories.map((category) => (
          <button
            type="button"
            key={category}
            className={category === props.category ? "active" : undefined}
            aria-pressed={category === props.category}
            onClick={() => props.onCategoryChange(category)}
          >
            {category}
          </button>
        ))}
      </div>
      {props.matchingExperts.length > 0 ? (
        <div className="expert-card-grid">
          {props.matchingExperts.map((expert) => (
            <ExpertCard
              key={expert.id}
              expert={expert}
              saved={saved.has(expert.id)}
              chosen={expert.id === props.chosenExpertId}
              props={props}
            />
          ))}
        </div>
      ) : (
        <div className="expert-empty-state">
          <LearningStateIllustration variant="experts" compact />
          {tab === "saved" && savedExpertIds.length === 0 ? (
            <>
              <strong>还没有收藏专家</strong>
              <span>在专家卡片右上角点击星标，就能放到这里。</span>
            </>
          ) : (
            <>
              <strong>没有找到合适的专家</strong>
              <span>换一个更简单的问题试试，澄栎也可以在新任务中自动匹配。</span>
            </>
          )}
          <button type="button" className="primary-button" onClick={props.onShowAllExperts}>
            查看全部专家
          </button>
        </div>
      )}
    </>
  );
}

function ComponentStateBadge({ state }: { state: SupportComponentState }) {
  let icon = <ShieldCheck size={15} />;
  if (state === "ready") icon = <Check size={15} />;
  else if (state === "installing" || state === "checking") icon = <LoaderCircle size={15} className="spin" />;
  return <span className={`component-state component-state-${state}`}>{icon}</span>;
}

function CapabilityPanel(props: ExpertCenterViewProps) {
  return (
    <div className="skill-library-list capability-management-panel">
      <div className="library-summary">
        <Puzzle size={20} />
        <div>
          <strong>澄栎会做什么</strong>
          <span>这些帮助会由澄栎根据问题自动选择，平时不需要您管理。</span>
        </div>
        <button
          type="button"
          className="primary-button"
          onClick={() =>
            props.onStartTaskWithText("open-analysis", "请把刚才验证有效的方法，整理成以后还能继续使用的家庭方法：")
          }
        >
          <MessageSquareText size={16} />
          保存我们家的有效做法
        </button>
      </div>
      {officialSkills
        .filter(({ manifest }) => !hiddenSkillIds.has(manifest.id))
        .map(({ manifest }) => (
          <div className="skill-library-row" key={manifest.id}>
            <span className="skill-library-icon">
              <BrainCircuit size={18} />
            </span>
            <div>
              <strong>{manifest.displayName}</strong>
              <span>{manifest.description}</span>
              <small>澄栎自带 · 已可使用</small>
            </div>
            <button type="button" className="secondary-button" onClick={() => props.onUseSkill(manifest.id)}>
              使用
            </button>
          </div>
        ))}
      {props.capabilities.map((capability) => (
        <div className="skill-library-row" key={capability.id}>
          <span className="skill-library-icon">
            {capability.kind === "renderer" ? <MonitorPlay size={18} /> : <Puzzle size={18} />}
          </span>
          <div>
            <strong>{capability.displayName}</strong>
            <span>{capability.description}</span>
            <small>澄栎自带 · 会按需要自动使用</small>
          </div>
          <span className="component-state component-state-ready">
            <Check size={15} />
            自动调用
          </span>
        </div>
      ))}
      <div className="skill-library-row support-component-row">
        <span className="skill-library-icon">
          <HardDrive size={18} />
        </span>
        <div>
          <strong>{props.supportComponent?.displayName ?? "学习方法核心包"}</strong>
          <span>费曼讲解、示例递进、苏格拉底追问、类比、提取练习和错因诊断，由澄栎按问题自主调用。</span>
          <small>{supportComponentLine(props.supportComponent, props.supportComponentState)}</small>
          {props.supportComponentError !== "" && <em className="support-component-error">{props.supportComponentError}</em>}
        </div>
        <ComponentStateBadge state={props.supportComponentState} />
      </div>
      {props.installedSkills.map((skill) => {
        const quarantined = skill.status === "quarantined";
        return (
          <div className="skill-library-row" key={skill.id}>
            <span className="skill-library-icon">
              <Puzzle size={18} />
            </span>
            <div>
              <strong>{skill.displayName}</strong>
              <span>{skill.description}</span>
              <small>{installedSkillStateLine(skill)}</small>
            </div>
            <button
              type="button"
              className="secondary-button"
              onClick={() => props.onUseInstalledSkill(skill.id, skill.displayName, quarantined)}
            >
              {quarantined ? "查看风险" : "使用"}
            </button>
          </div>
        );
      })}
    </div>
  );
}

export function ExpertCenterView(props: ExpertCenterViewProps) {
  return (
    <div className="expert-center-view">
      <Tabs tab={props.tab} savedCount={props.savedExpertIds.length} onTabChange={props.onTabChange} />
      {props.tab === "capabilities" ? <CapabilityPanel {...props} /> : <ExpertBrowser {...props} />}
    </div>
  );
}
