// The appearance dialog: every change is a draft shown on the whole window at
// once; only "apply" saves it. The draft belongs to the controller.
import "./AppearanceSettingsDialog.css";
import { Accessibility, Check, Eye, Palette, RotateCcw, ShieldCheck, Sparkles } from "lucide-react";
import type { ReactNode } from "react";
import type { ExpertProfile } from "@quorvellin/skills";
import { appearanceThemes } from "../../rules/settings/appearanceExperience";
import type { AppearanceSettings, AppearanceThemeId } from "../../rules/settings/appearanceExperience";
import { ModalDialog } from "../../ui/ModalDialog";
import { ExpertAvatar } from "./ExpertAvatar";

export type ReadingPreference = "textSize" | "highContrast" | "reduceMotion";

export interface AppearanceSettingsDialogProps {
  appliedSettings: AppearanceSettings;
  draftSettings: AppearanceSettings;
  experts: readonly ExpertProfile[];
  renderExpertIcon: (iconKey: string) => ReactNode;
  onThemePreview: (themeId: AppearanceThemeId) => void;
  onCompanionEnabledChange: (enabled: boolean) => void;
  onCompanionExpertChange: (expertId: string | null) => void;
  onReadingPreferenceChange: <K extends ReadingPreference>(key: K, value: AppearanceSettings[K]) => void;
  onRestoreDefault: () => void;
  onCancel: () => void;
  onApply: () => void;
}

function AppearanceSection(props: {
  id: string;
  className?: string;
  icon: ReactNode;
  title: string;
  line: string;
  badge?: ReactNode;
  children: ReactNode;
}) {
  const className = props.className === undefined ? "appearance-setting-section" : `appearance-setting-section ${props.className}`;
  return (
    <section className={className} aria-labelledby={props.id}>
      <div className="appearance-section-heading">
        <span className="appearance-section-icon">{props.icon}</span>
        <div>
          <h3 id={props.id}>{props.title}</h3>
          <p>{props.line}</p>
        </div>
        {props.badge}
      </div>
      {props.children}
    </section>
  );
}

function ReadingOption(props: { sample: ReactNode; title: string; line: string; checked: boolean; onChange: (checked: boolean) => void }) {
  return (
    <label className={props.checked ? "selected" : undefined}>
      {props.sample}
      <span>
        <strong>{props.title}</strong>
        <small>{props.line}</small>
      </span>
      <input type="checkbox" checked={props.checked} onChange={(event) => props.onChange(event.target.checked)} />
    </label>
  );
}

export function AppearanceSettingsDialog(props: AppearanceSettingsDialogProps) {
  const draft = props.draftSettings;
  const changed = JSON.stringify(draft) !== JSON.stringify(props.appliedSettings);
  const shownTheme = appearanceThemes.find((theme) => theme.id === draft.themeId) ?? appearanceThemes[0]!;
  const companionExpert = props.experts.find((expert) => expert.id === draft.companionExpertId);
  return (
    <ModalDialog
      className="appearance-settings-dialog"
      backdropClassName="appearance-dialog-backdrop"
      titleId="appearance-dialog-title"
      eyebrow="个性化学习空间"
      title="外观与成长伙伴"
      closeTitle="关闭"
      closeLabel="关闭外观设置"
      onClose={props.onCancel}
    >
        <AppearanceSection
          id="appearance-theme-title"
          icon={<Palette size={18} />}
          title="选择学习氛围"
          line="先在当前界面预览，确认后才会保存。"
          badge={
            <span className="appearance-preview-status">
              <Eye size={12} />
              正在预览
            </span>
          }
        >
          <div className="appearance-theme-grid" role="radiogroup" aria-label="学习空间主题">
            {appearanceThemes.map((theme) => {
              const selected = theme.id === draft.themeId;
              return (
                <button
                  type="button"
                  key={theme.id}
                  role="radio"
                  aria-checked={selected}
                  className={`appearance-theme-card appearance-theme-${theme.id}${selected ? " selected" : ""}`}
                  onClick={() => props.onThemePreview(theme.id)}
                >
                  <span className="appearance-theme-preview" aria-hidden="true">
                    <span className="appearance-preview-sidebar" />
                    <span className="appearance-preview-header" />
                    <span className="appearance-preview-card first" />
                    <span className="appearance-preview-card second" />
                  </span>
                  <span className="appearance-theme-copy">
                    <strong>{theme.name}</strong>
                    <small>{theme.atmosphere}</small>
                    <span>{theme.description}</span>
                  </span>
                  <span className="appearance-theme-colors" aria-hidden="true">
                    {theme.colors.map((color) => (
                      <i key={color} style={{ background: color }} />
                    ))}
                  </span>
                  {selected ? (
                    <span className="appearance-theme-check">
                      <Check size={13} />
                    </span>
                  ) : null}
                </button>
              );
            })}
          </div>
        </AppearanceSection>

        <AppearanceSection
          id="appearance-reading-title"
          icon={<Accessibility size={18} />}
          title="阅读舒适度"
          line="按家人的阅读习惯调整，所有设置只保存在这台电脑。"
        >
          <div className="reading-preference-grid">
            <ReadingOption
              sample={<span className="reading-preference-sample text-sample">Aa</span>}
              title="大字号阅读"
              line="放大正文、提示和主要操作文字。"
              checked={draft.textSize === "large"}
              onChange={(checked) => props.onReadingPreferenceChange("textSize", checked ? "large" : "standard")}
            />
            <ReadingOption
              sample={<span className="reading-preference-sample contrast-sample" />}
              title="高对比度"
              line="加强文字、边界和键盘焦点辨识。"
              checked={draft.highContrast}
              onChange={(checked) => props.onReadingPreferenceChange("highContrast", checked)}
            />
            <ReadingOption
              sample={
                <span className="reading-preference-sample motion-sample">
                  <i />
                  <i />
                  <i />
                </span>
              }
              title="减少动效"
              line="关闭呼吸、旋转和位移动画。"
              checked={draft.reduceMotion}
              onChange={(checked) => props.onReadingPreferenceChange("reduceMotion", checked)}
            />
          </div>
        </AppearanceSection>

        <AppearanceSection
          id="appearance-companion-title"
          className="companion-setting-section"
          icon={<Sparkles size={18} />}
          title="专家成长伙伴"
          line="让一位专家在任务旁持续反馈状态，需要时可以继续请教。"
        >
          <label className="companion-enable-toggle">
            <input
              type="checkbox"
              checked={draft.companionEnabled}
              onChange={(event) => props.onCompanionEnabledChange(event.target.checked)}
            />
            <span>
              <strong>显示成长伙伴</strong>
              <small>不改变模型能力，只显示您选择的专家和任务进度。</small>
            </span>
          </label>
          <div className={draft.companionEnabled ? "companion-choice" : "companion-choice disabled"}>
            {companionExpert !== undefined ? (
              <ExpertAvatar expert={companionExpert} icon={props.renderExpertIcon(companionExpert.icon)} size="hero" />
            ) : (
              <span className="companion-choice-placeholder">
                <Sparkles size={22} />
              </span>
            )}
            <div>
              <label className="field-label">
                选择陪伴专家
                <select
                  value={draft.companionExpertId ?? ""}
                  disabled={!draft.companionEnabled}
                  onChange={(event) => props.onCompanionExpertChange(event.target.value === "" ? null : event.target.value)}
                >
                  <option value="">召唤专家后自动选择</option>
                  {props.experts.map((expert) => (
                    <option key={expert.id} value={expert.id}>
                      {`${expert.displayName} · ${expert.category}`}
                    </option>
                  ))}
                </select>
              </label>
              <p>{companionExpert?.description ?? "您也可以先去专家团召唤一位专家，它会自动成为成长伙伴。"}</p>
            </div>
          </div>
          <p className="appearance-safety-note">
            <ShieldCheck size={14} />
            四套主题均为澄栎原创视觉，不使用外部人物或动漫IP；学生资料不会进入主题设置。
          </p>
        </AppearanceSection>

        <p className="sr-only" role="status">
          {`正在预览${shownTheme.name}${changed ? "，尚未保存" : "，已保存"}`}
        </p>

        <div className="appearance-dialog-actions">
          <button type="button" className="text-button appearance-restore-button" onClick={props.onRestoreDefault}>
            <RotateCcw size={14} />
            恢复默认外观
          </button>
          <span />
          <button type="button" className="secondary-button" onClick={props.onCancel}>
            取消
          </button>
          <button type="button" className="primary-button" onClick={props.onApply}>
            <Check size={16} />
            {changed ? "应用并保存" : "完成"}
          </button>
        </div>
    </ModalDialog>
  );
}
