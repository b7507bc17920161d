// The last block of the task: what the run is doing now, the one action it
// asks to take, the messages queued behind it, and the validated result with
// its save and rating.
import "./LiveRunResponse.css";
import {
  Check,
  CircleStop,
  FileOutput,
  MessagesSquare,
  RotateCcw,
  ShieldCheck,
  Sparkles,
  ThumbsDown,
  ThumbsUp,
} from "lucide-react";
import type { RunActivity } from "@quorvellin/contracts";
import type { AgentApprovalRequest } from "../../rules/runs/agentApprovals";
import type { AnswerPresentation } from "../../rules/results/artifactPresentation";
import type { ConsultationStatus, ResultSaveStatus, RunStatus } from "../../store/controllerState";
import { ReasoningNote, SelfCheckList } from "../answer-document/AnswerDocumentView";
import type { RunWorkContext } from "../run-progress/publicWorkNotes";
import { TaskRunProgress } from "../run-progress/TaskRunProgress";

export type ResultRating = "idle" | "saving" | "helpful" | "not_solved";

export interface LiveRunResponseProps {
  runStatus: RunStatus;
  pendingApproval: Pick<AgentApprovalRequest, "actionLabel" | "detail" | "argumentSummary" | "reversible"> | null;
  activeSkill: { displayName: string };
  runActivities: readonly RunActivity[];
  runWorkContext: RunWorkContext | null;
  consultationStatus: ConsultationStatus;
  consultingExpertNames: readonly string[];
  consultationAdvice: readonly { expertName: string }[];
  boundActionPacks: readonly { id: string; displayName: string }[];
  registeredDirectories: readonly unknown[];
  approvalError: string;
  steeringQueue: readonly { id: string; content: string }[];
  followupQueue: readonly { id: string; content: string; delivery: "followup" | "interrupt" }[];
  livePresentation: AnswerPresentation | null;
  runError: string;
  retryableRun: boolean;
  resultValidated: boolean;
  resultSaveStatus: ResultSaveStatus;
  resultRating: ResultRating;
  stopRun(): void;
  approvePendingAction(): void;
  declinePendingAction(): void;
  retryFailedRun(): void;
  saveRunResult(): void;
  rateResult(rating: "helpful" | "not_solved"): void;
}

const headings: Record<RunStatus, string> = {
  idle: "",
  waiting: "下一步需要您的确认",
  running: "正在帮您处理",
  completed: "结果已准备好",
  failed: "这一步遇到了问题",
  cancelled: "本次处理已停止",
};

/** The line under the consultation strip's title. */
export function consultationLine(
  status: ConsultationStatus,
  consulting: readonly string[],
  advice: readonly { expertName: string }[],
): string {
  if (status === "consulting") return `${consulting.join("、")} 正在独立分析，只接收本轮任务摘要。`;
  if (advice.length > 0) return `${advice.map((item) => item.expertName).join("、")} 已完成只读建议，最终回答仍由主专家负责。`;
  return "顾问暂未返回可用建议，主专家已继续处理。";
}

function ApprovalCard(props: LiveRunResponseProps & { pendingApproval: NonNullable<LiveRunResponseProps["pendingApproval"]> }) {
  const approval = props.pendingApproval;
  return (
    <section className="agent-approval-card" aria-label="Agent 单次操作确认">
      <div className="agent-approval-icon">
        <ShieldCheck size={20} />
      </div>
      <div className="agent-approval-copy">
        <p className="eyebrow">执行前确认 · 仅本次</p>
        <h3>{approval.actionLabel}</h3>
        <p>{approval.detail}</p>
        <p className="agent-approval-subject">
          <strong>本次具体内容</strong>
          <span>{approval.argumentSummary}</span>
        </p>
        <div className="agent-approval-facts">
          <span>范围：当前学生的当前任务</span>
          <span>{approval.reversible ? "可撤销或再次更正" : "执行后不可恢复"}</span>
          <span>10 分钟内有效，成功一次后自动失效</span>
        </div>
        {props.approvalError !== "" && (
          <p className="mutation-error" role="alert">
            {props.approvalError}
          </p>
        )}
        <div className="agent-approval-actions">
          <button type="button" className="secondary-button" onClick={props.declinePendingAction}>
            拒绝，不执行
          </button>
          <button type="button" className="primary-button" onClick={props.approvePendingAction}>
            <Check size={15} />
            仅允许这一次
          </button>
        </div>
      </div>
    </section>
  );
}

function LivePresentation({ presentation }: { presentation: AnswerPresentation }) {
  return (
    <div className="live-skill-presentation">
      <div className="live-presentation-heading">
        <h3>{presentation.heading}</h3>
        <span className="method-tag">{presentation.methodTag}</span>
      </div>
      {presentation.paragraphs.map((paragraph, index) => (
        <p key={index} className="live-output-paragraph">
          {paragraph}
        </p>
      ))}
      {presentation.insight !== undefined && <ReasoningNote text={presentation.insight} />}
      <SelfCheckList className="live-self-check" heading={presentation.sectionTitle} items={presentation.items} keyPrefix="live-item" />
    </div>
  );
}

const ratingChoices = [
  { choice: "helpful", Icon: ThumbsUp, label: "有帮助" },
  { choice: "not_solved", Icon: ThumbsDown, label: "没解决" },
] as const;

function ResultFeedback({ rating, rateResult }: Pick<LiveRunResponseProps, "rateResult"> & { rating: ResultRating }) {
  // A result is rated once: after a rating both buttons do nothing.
  const rate = (choice: "helpful" | "not_solved") => {
    if (rating === "idle") rateResult(choice);
  };
  const question =
    rating === "helpful" ? "已记录：有帮助" : rating === "not_solved" ? "已记录：没解决" : "这次帮助您解决问题了吗？";
  return (
    <div className="result-feedback" aria-label="本次结果反馈">
      <span>{question}</span>
      {ratingChoices.map(({ choice, Icon, label }) => (
        <button
          key={choice}
          type="button"
          className={rating === choice ? "selected" : undefined}
          disabled={rating === "saving"}
          onClick={() => rate(choice)}
        >
          <Icon size={14} />
          {label}
        </button>
      ))}
    </div>
  );
}

export function LiveRunResponse(props: LiveRunResponseProps) {
  const { runStatus, pendingApproval } = props;
  if (runStatus === "idle" && pendingApproval === null) return null;
  const consultationDone = props.consultationStatus !== "consulting";
  return (
    <section className="conversation-block assistant-message live-model-response" aria-live="polite">
      <div className="message-avatar assistant">
        <Sparkles size={16} />
      </div>
      <div className="answer-body">
        <div className="answer-heading compact-heading">
          <div>
            <p className="eyebrow">{props.activeSkill.displayName} · 澄栎正在协作</p>
            <h2>{headings[runStatus]}</h2>
          </div>
          {runStatus === "running" && (
            <button type="button" className="icon-button" title="停止生成" aria-label="停止生成" onClick={props.stopRun}>
              <CircleStop size={17} />
            </button>
          )}
        </div>
        {props.runActivities.length > 0 && (
          <TaskRunProgress
            status={runStatus === "idle" ? "waiting" : runStatus}
            activities={props.runActivities}
            workContext={props.runWorkContext}
          />
        )}
        {props.consultationStatus !== "idle" && (
          <div
            className={`specialist-consultation-strip status-${props.consultationStatus}`}
            aria-label="专家会诊状态"
          >
            <MessagesSquare size={16} />
            <div>
              <strong>{consultationDone ? "专家意见已汇总" : "专家会诊中"}</strong>
              <span>{consultationLine(props.consultationStatus, props.consultingExpertNames, props.consultationAdvice)}</span>
            </div>
            <small>最多 2 位 · 不共享附件正文 · 不执行操作</small>
          </div>
        )}
        {props.boundActionPacks.length > 0 && (
          <div className="agent-boundary-strip" aria-label="本次 Agent 动作范围">
            <ShieldCheck size={15} />
            <strong>本次可用范围</strong>
            {props.boundActionPacks.map((pack) => (
              <span key={pack.id}>{pack.displayName}</span>
            ))}
            {props.registeredDirectories.length > 0 && (
              <small>仅当前学生 · {props.registeredDirectories.length} 个已登记目录</small>
            )}
          </div>
        )}
        {pendingApproval !== null && <ApprovalCard {...props} pendingApproval={pendingApproval} />}
        {props.steeringQueue.length > 0 && (
          <div className="queued-supplements steering" aria-live="polite">
            <strong>已收到 {props.steeringQueue.length} 条任务调整</strong>
            <span>不会中断正在执行的安全步骤，下一次判断会按您的最新要求继续。</span>
            {props.steeringQueue.map((item) => (
              <p key={item.id}>{item.content}</p>
            ))}
          </div>
        )}
        {props.followupQueue.length > 0 && (
          <div className="queued-supplements" aria-live="polite">
            <strong>已安排 {props.followupQueue.length} 条后续消息</strong>
            <span>当前结果处理完毕或安全停止后，会在同一对话中接着处理。</span>
            {props.followupQueue.map((item) => (
              <p key={item.id}>
                {item.delivery === "interrupt" ? "停止后改做：" : "完成后处理："}
                {item.content}
              </p>
            ))}
          </div>
        )}
        {props.livePresentation !== null && <LivePresentation presentation={props.livePresentation} />}
        {props.runError !== "" && (
          <p className="mutation-error" role="alert">
            {props.runError}
          </p>
        )}
        {runStatus === "failed" && props.retryableRun && (
          <button type="button" className="secondary-button" onClick={props.retryFailedRun}>
            <RotateCcw size={15} />
            重新处理
          </button>
        )}
        {props.resultValidated && (
          <div className="validated-actions">
            <p className="validated-line">
              <ShieldCheck size={14} />
              结果结构与资料边界已核对
            </p>
            {props.resultSaveStatus === "saved" ? (
              <span className="saved-label">
                <Check size={14} />
                已保存为待确认成果
              </span>
            ) : (
              <button
                type="button"
                className="primary-button"
                disabled={props.resultSaveStatus === "saving"}
                onClick={props.saveRunResult}
              >
                <FileOutput size={16} />
                {props.resultSaveStatus === "saving" ? "正在保存" : "保存为学习成果"}
              </button>
            )}
          </div>
        )}
        {runStatus === "completed" && props.resultValidated && (
          <ResultFeedback rating={props.resultRating} rateResult={props.rateResult} />
        )}
      </div>
    </section>
  );
}
