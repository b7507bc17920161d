// The opening blocks of the task's scrolling area: the due reminder, the
// missing-task notice, the chosen expert's introduction, the welcome
// workbench, and after the conversation the goal card and a generated image.
import {
  BookOpen,
  CalendarDays,
  Check,
  ChevronRight,
  CircleAlert,
  ClipboardCheck,
  Clock3,
  Compass,
  MessageSquareText,
  Paperclip,
  ShieldCheck,
  Sparkles,
  SquarePen,
} from "lucide-react";
import type { ScheduledTaskRecord, TaskGoal } from "@quorvellin/contracts";
import type { ExpertProfile } from "@quorvellin/skills";
import type { GeneratedImage } from "../../store/mediaState";
import { ExpertAvatar } from "../appearance/ExpertAvatar";
import { expertIcon } from "../appearance/expertIcon";
import { LearningStateIllustration } from "../recovery/LearningStateIllustration";
import { MessageAvatar } from "./PersistedMessages";
import type { StarterIcon } from "./starterScenarios";
import { starterScenarios, welcomeOpeningText } from "./starterScenarios";

export type DueReminderAnswer = "snooze" | "complete" | "ignore";

export function DueReminder(props: {
  task: Pick<ScheduledTaskRecord, "instruction" | "schedule">;
  onStart(): void;
  onResolve(answer: DueReminderAnswer): void;
}) {
  return (
    <section className="scheduled-reminder-card" role="status" aria-label="到期事项提醒">
      <span className="scheduled-reminder-card-icon">
        <CalendarDays size={19} />
      </span>
      <div className="card-heading-text">
        <small>之前安排的事项已到时间</small>
        <strong>{props.task.instruction}</strong>
        <span>{props.task.schedule.expression}</span>
      </div>
      <div className="scheduled-reminder-card-actions">
        <button type="button" className="primary-button" onClick={props.onStart}>
          <Check size={15} />
          现在开始
        </button>
        <button type="button" className="secondary-button" onClick={() => props.onResolve("snooze")}>
          <Clock3 size={15} />
          30 分钟后
        </button>
        <button type="button" className="text-button" onClick={() => props.onResolve("complete")}>
          已完成
        </button>
        <button type="button" className="text-button" onClick={() => props.onResolve("ignore")}>
          忽略本次
        </button>
      </div>
    </section>
  );
}

export function MissingTaskNotice({ onReturn }: { onReturn(): void }) {
  return (
    <section className="missing-task-card" role="status">
      <CircleAlert size={21} />
      <div>
        <strong>这项任务已不存在或尚未同步</strong>
        <span>澄栎没有自动切换到另一项任务，以免把不同任务的内容混在一起。</span>
      </div>
      <button type="button" className="secondary-button" onClick={onReturn}>
        返回最近任务
      </button>
    </section>
  );
}

export type ChosenExpert = Pick<
  ExpertProfile,
  "id" | "displayName" | "description" | "icon" | "accent" | "methodSteps"
>;

export function ExpertIntroduction(props: {
  expert: ChosenExpert;
  scenarios: readonly { label: string; prompt: string }[];
  onRestoreAutomatic(): void;
  onScenario(prompt: string): void;
}) {
  const { expert } = props;
  return (
    <section className={`active-expert-intro expert-card-${expert.accent}`} aria-label={`已指定${expert.displayName}`}>
      <div className="active-expert-intro-heading">
        <ExpertAvatar expert={expert} icon={expertIcon(expert.icon)} size="hero" />
        <div>
          <p className="welcome-eyebrow">
            <Sparkles size={15} /> 您已指定专家
          </p>
          <h2>{expert.displayName}</h2>
        </div>
        <button type="button" className="text-button" onClick={props.onRestoreAutomatic}>
          恢复自动安排
        </button>
      </div>
      <p>{expert.description}</p>
      <ol className="active-expert-method">
        {expert.methodSteps.map((step) => (
          <li key={step}>{step}</li>
        ))}
      </ol>
      {props.scenarios.length > 0 && (
        <div className="active-expert-scenarios" aria-label={`${expert.displayName}常见问题`}>
          <strong>选择一个最接近的情况</strong>
          <div>
            {props.scenarios.map((scenario) => (
              <button key={scenario.label} type="button" onClick={() => props.onScenario(scenario.prompt)}>
                {scenario.label}
              </button>
            ))}
          </div>
        </div>
      )}
      <div className="active-expert-ready">
        <ShieldCheck size={16} />
        <span>工作方法和安全边界已经准备好，直接在下方补充具体情况即可。</span>
      </div>
    </section>
  );
}

function StarterGlyph({ icon }: { icon: StarterIcon }) {
  if (icon === "book-open") return <BookOpen size={19} />;
  if (icon === "clipboard-check") return <ClipboardCheck size={19} />;
  return <CalendarDays size={19} />;
}

export function WelcomeWorkbench(props: { onDescribe(): void; onStarter(prompt: string): void }) {
  return (
    <section className="welcome-workbench" aria-label="开始第一个学习任务">
      <div className="welcome-copy">
        <LearningStateIllustration variant="welcome" />
        <p className="welcome-eyebrow">
          <Sparkles size={15} /> 今天想先解决哪件事？
        </p>
        <h2>把孩子自己的资料，变成能继续使用的学习成果</h2>
        <p>{welcomeOpeningText}</p>
        <button type="button" className="primary-button welcome-primary-action" onClick={props.onDescribe}>
          <MessageSquareText size={17} />
          描述今天的任务
        </button>
      </div>
      <div className="starter-scenarios">
        {starterScenarios.map((starter) => (
          <button key={starter.title} type="button" onClick={() => props.onStarter(starter.prompt)}>
            <span className={`starter-icon ${starter.iconClass}`}>
              <StarterGlyph icon={starter.icon} />
            </span>
            <strong>{starter.title}</strong>
            <small>{starter.subtitle}</small>
            <ChevronRight size={16} />
          </button>
        ))}
      </div>
      <div className="welcome-trust-note">
        <ShieldCheck size={17} />
        <span>
          <strong>资料由你决定</strong> · 学生资料默认保存在这台电脑，澄栎只处理你主动选择的内容。
        </span>
      </div>
    </section>
  );
}

export function TaskGoalCard(props: {
  goal: TaskGoal;
  state: { label: string; tone: string };
  awaitingConfirmation: boolean;
  onAdjust(): void;
  onConfirm(): void;
}) {
  const { goal } = props;
  return (
    <section className="task-goal-card" aria-label="本次任务目标">
      <div className="task-goal-heading">
        <span className="task-goal-icon">
          <Compass size={18} />
        </span>
        <div>
          <p className="eyebrow">本次任务目标</p>
          <h2>{goal.summary}</h2>
        </div>
        <span className={`family-task-state family-task-state-${props.state.tone}`}>{props.state.label}</span>
      </div>
      <p className="task-goal-source">
        <Paperclip size={14} />
        {goal.sourceSummary}
      </p>
      <div className="task-goal-grid">
        <div>
          <strong>您会得到</strong>
          <ul>
            {goal.deliverables.map((item) => (
              <li key={item}>{item}</li>
            ))}
          </ul>
        </div>
        <div>
          <strong>完成标准</strong>
          <ul>
            {goal.completionCriteria.map((item) => (
              <li key={item}>{item}</li>
            ))}
          </ul>
        </div>
      </div>
      {props.awaitingConfirmation && (
        <div className="task-goal-actions">
          <button type="button" className="secondary-button" onClick={props.onAdjust}>
            <SquarePen size={16} />
            调整目标
          </button>
          <button type="button" className="primary-button" onClick={props.onConfirm}>
            <Check size={16} />
            按这个目标开始
          </button>
        </div>
      )}
    </section>
  );
}

export function GeneratedImageMessage({ image }: { image: GeneratedImage }) {
  return (
    <section className="conversation-block assistant-message generated-image-message">
      <MessageAvatar assistant />
      <div className="answer-body generated-image-result">
        <img src={image.dataUrl} alt={image.prompt} width={image.width} height={image.height} />
        <div>
          <strong>图片已生成</strong>
          <span>{image.relativePath}</span>
        </div>
      </div>
    </section>
  );
}
