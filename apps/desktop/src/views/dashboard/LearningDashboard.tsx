// The growth record of one student: each statement with the records it rests
// on, the stage-review trend and what was finished this week. Everything is
// derived from the props at each render; the view keeps no state.
import "./LearningDashboard.css";
import {
  ArrowUpRight,
  BookOpenCheck,
  Brain,
  CalendarCheck2,
  CalendarRange,
  ClipboardCheck,
  FolderInput,
  HeartPulse,
  Shapes,
  Sparkles,
  TrendingUp,
} from "lucide-react";
import type { LucideIcon } from "lucide-react";
import type { StudentRecord } from "@quorvellin/contracts";
import { buildLearningDashboardState } from "./dashboardMetrics";
import type {
  DashboardItem,
  DashboardSection,
  DashboardTrendGroup,
  LearningDashboardInput,
  WeeklyAchievement,
} from "./dashboardMetrics";

export interface LearningDashboardProps extends Omit<LearningDashboardInput, "studentId" | "now"> {
  student: Pick<StudentRecord, "id" | "displayName">;
  onOpenTask: (taskId: string) => void;
  onStartTask: () => void;
}

export function reliabilityLabel(reliability: string): string {
  if (reliability === "confirmed") return "已确认";
  if (reliability === "pending") return "待验证";
  return "已有记录";
}

export const trendDirectionLabels: Record<string, string> = {
  improving: "正在改善",
  stable: "相对稳定",
  mixed: "变化交织",
  needs_attention: "需要关注",
};

const sectionIcons: Record<string, LucideIcon> = {
  "recent-themes": BookOpenCheck,
  changes: TrendingUp,
  methods: Brain,
  plans: CalendarCheck2,
  wellbeing: HeartPulse,
};

// Made at each use, so they follow the current time zone.
const updatedAtFormat = () =>
  new Intl.DateTimeFormat("zh-CN", { month: "numeric", day: "numeric", hour: "2-digit", minute: "2-digit" });
const monthDayFormat = () => new Intl.DateTimeFormat("zh-CN", { month: "numeric", day: "numeric" });

export function formatUpdatedAt(time: string | null | undefined): string {
  if (time === null || time === undefined || time === "") return "尚未形成可展示的学习状态";
  const millis = Date.parse(time);
  if (!Number.isFinite(millis)) return "更新时间未知";
  return `更新于 ${updatedAtFormat().format(millis)}`;
}

/** Bar height in percent of the track: a day with work never looks empty. */
export function barHeight(count: number, peak: number): number {
  return Math.max(count > 0 ? 12 : 2, (count / Math.max(peak, 1)) * 100);
}

const weeklyCells: { icon: LucideIcon; key: keyof Omit<WeeklyAchievement, "dailyActivity">; caption: string }[] = [
  { icon: ClipboardCheck, key: "completedTaskCount", caption: "完成任务" },
  { icon: BookOpenCheck, key: "savedArtifactCount", caption: "保存成果" },
  { icon: CalendarRange, key: "reviewDayCount", caption: "复盘天数" },
  { icon: FolderInput, key: "organizedMaterialCount", caption: "整理资料" },
  { icon: Shapes, key: "themeCount", caption: "学习主题" },
];

function WeeklyAssistance({ week }: { week: WeeklyAchievement }) {
  const peak = Math.max(1, ...week.dailyActivity.map((day) => day.count));
  return (
    <section className="dashboard-weekly-assistance" aria-label="本周澄栎助力">
      <header className="dashboard-panel-header">
        <div>
          <strong>本周澄栎助力</strong>
          <span>只统计已经完成或保存的真实成果，不用回答字数或 AI 消耗冒充学习进步</span>
        </div>
        <Sparkles size={18} />
      </header>
      <div className="dashboard-weekly-metrics">
        {weeklyCells.map(({ icon: Icon, key, caption }) => (
          <article key={key}>
            <span>
              <Icon size={16} />
            </span>
            <strong>{week[key]}</strong>
            <small>{caption}</small>
          </article>
        ))}
      </div>
      <div className="dashboard-assistance-trend" aria-label="最近十四天助力趋势">
        {week.dailyActivity.map((day) => (
          <div key={day.date} title={`${day.label} · ${day.count} 项`}>
            <span>
              <i style={{ height: `${barHeight(day.count, peak)}%` }} />
            </span>
            <small>{day.label}</small>
          </div>
        ))}
      </div>
      <p className="dashboard-data-note">趋势包含已完成任务、已保存成果和阶段复盘；不代表成绩预测。</p>
    </section>
  );
}

function monthDay(time: string): string {
  const millis = Date.parse(time);
  return Number.isFinite(millis) ? monthDayFormat().format(millis) : "";
}

function TrendPanel({ groups }: { groups: DashboardTrendGroup[] }) {
  return (
    <section className="dashboard-panel dashboard-trend-panel" aria-label="阶段学习趋势">
      <header className="dashboard-panel-header">
        <div>
          <strong>阶段趋势</strong>
          <span>只呈现阶段复盘中有本地依据的变化，不用虚构分数制造精确感</span>
        </div>
        <TrendingUp size={18} />
      </header>
      {groups.length > 0 ? (
        <div className="dashboard-trend-groups">
          {groups.map((group) => (
            <article className="dashboard-trend-group" key={group.dimension}>
              <strong>{group.dimension}</strong>
              <div className="dashboard-trend-track">
                {group.points.map((point) => {
                  const label = trendDirectionLabels[point.direction] ?? point.direction;
                  return (
                    <details className={`dashboard-trend-point trend-${point.direction}`} key={point.id}>
                      <summary aria-label={`${point.dimension}：${label}`} title={`${point.reviewTitle}：${point.statement}`}>
                        <span />
                        <time dateTime={point.occurredAt}>{monthDay(point.occurredAt)}</time>
                      </summary>
                      <div>
                        <b>{label}</b>
                        <p>{point.statement}</p>
                        <small>判断把握：{Math.round(point.confidence * 100)}%</small>
                        <span>依据：{point.sources.map((source) => source.label).join("、")}</span>
                      </div>
                    </details>
                  );
                })}
              </div>
            </article>
          ))}
        </div>
      ) : (
        <div className="dashboard-state-empty dashboard-trend-empty">
          <TrendingUp size={18} />
          <strong>尚未形成可比较的阶段趋势</strong>
          <span>当本地资料足以支持阶段复盘后，澄栎会自动在这里沉淀变化。</span>
        </div>
      )}
    </section>
  );
}

function Insight({ item, onOpenTask }: { item: DashboardItem; onOpenTask: (taskId: string) => void }) {
  const { taskId } = item;
  return (
    <article>
      <div className="dashboard-insight-heading">
        <span className={`observation-state observation-${item.reliability}`}>{reliabilityLabel(item.reliability)}</span>
        <time dateTime={item.occurredAt}>{formatUpdatedAt(item.occurredAt)}</time>
      </div>
      <strong>{item.title}</strong>
      <p>{item.detail}</p>
      <details>
        <summary>查看本次判断参考了哪些资料</summary>
        {item.sources.length > 0 ? (
          <ul>
            {item.sources.map((source) => (
              <li key={source.id}>{source.label}</li>
            ))}
          </ul>
        ) : (
          <span>依据为当前本地任务或成果记录。</span>
        )}
      </details>
      {taskId !== undefined && (
        <button type="button" onClick={() => onOpenTask(taskId)}>
          打开相关记录 <ArrowUpRight size={14} />
        </button>
      )}
    </article>
  );
}

function StateSection({ section, onOpenTask }: { section: DashboardSection; onOpenTask: (taskId: string) => void }) {
  const Icon = sectionIcons[section.key] ?? Sparkles;
  return (
    <section className={`dashboard-panel dashboard-state-section state-${section.key}`}>
      <header className="dashboard-panel-header">
        <div>
          <strong>{section.title}</strong>
          <span>{section.description}</span>
        </div>
        <Icon size={18} />
      </header>
      {section.items.length > 0 ? (
        <div className="dashboard-insight-list">
          {section.items.map((item) => (
            <Insight key={item.id} item={item} onOpenTask={onOpenTask} />
          ))}
        </div>
      ) : (
        <div className="dashboard-state-empty">
          <Sparkles size={18} />
          <strong>{section.emptyText}</strong>
          <span>继续自然对话或导入相关资料后，这里会自动更新。</span>
        </div>
      )}
    </section>
  );
}

function FirstStep({ onStartTask }: { onStartTask: () => void }) {
  return (
    <div className="dashboard-first-step">
      <span className="dashboard-first-step-icon">
        <Sparkles size={22} />
      </span>
      <div>
        <strong>先说一件最近最困扰您的小事</strong>
        <span>
          例如“单词背了就忘”“数学会听不会做”或“每天写作业总拖延”，澄栎会继续提问，不需要您先整理答案。
        </span>
        <div className="dashboard-first-step-examples" aria-label="可以这样开始">
          <span>单词背了就忘</span>
          <span>会听但不会做</span>
          <span>写作业总拖延</span>
        </div>
      </div>
      <button className="primary-button" type="button" onClick={onStartTask}>
        开始对话
      </button>
    </div>
  );
}

export function LearningDashboard(props: LearningDashboardProps) {
  const { student, onOpenTask, onStartTask } = props;
  const model = buildLearningDashboardState({
    studentId: student.id,
    tasks: props.tasks,
    artifacts: props.artifacts,
    messages: props.messages,
    memoryObservations: props.memoryObservations,
    stageReviews: props.stageReviews,
    scheduledTasks: props.scheduledTasks,
  });
  const focusTheme = model.sections.find((section) => section.key === "recent-themes")?.items[0];
  const currentPlan = model.sections.find((section) => section.key === "plans")?.items[0];
  const empty = model.latestUpdateAt === null;

  return (
    <div className="learning-dashboard" aria-label={`${student.displayName}的学习仪表盘`}>
      <header className="dashboard-state-header">
        <div>
          <span>{student.displayName}的学习状态</span>
          <h2>{empty ? "从第一次真实对话开始了解孩子" : (focusTheme?.title ?? "正在形成学习判断")}</h2>
          <p>
            {empty
              ? "这里不会用空白数据给孩子贴标签。完成真实任务后，困难、进步、方法和计划才会逐步出现。"
              : currentPlan !== undefined
                ? `当前重点：${currentPlan.title}`
                : "澄栎会随着真实对话、资料和复盘逐步形成判断，不用空白数据凑结论。"}
          </p>
        </div>
        {!empty && (
          <div className="dashboard-state-facts" aria-label="学习状态依据概况">
            <span>
              <strong>{model.confirmedObservationCount}</strong> 已确认观察
            </span>
            <span>
              <strong>{model.pendingObservationCount}</strong> 待验证观察
            </span>
            <span>
              <strong>{model.sourceCount}</strong> 条可追溯依据
            </span>
            <small>{formatUpdatedAt(model.latestUpdateAt)}</small>
          </div>
        )}
      </header>
      {empty ? (
        <FirstStep onStartTask={onStartTask} />
      ) : (
        <>
          <WeeklyAssistance week={model.weeklyAchievement} />
          <TrendPanel groups={model.trendGroups} />
          <div className="dashboard-state-grid">
            {model.sections.map((section) => (
              <StateSection key={section.key} section={section} onOpenTask={onOpenTask} />
            ))}
          </div>
        </>
      )}
    </div>
  );
}
