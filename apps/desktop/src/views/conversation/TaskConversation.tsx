// The conversation of the task on show (or the conversation outside tasks),
// the goal card of a task that waits for its confirmation, and the live
// response: its heading with the stop button, the activities and the notice.
import type { ConversationMessageRecord, RunActivity, TaskGoal } from "@quorvellin/contracts";
import { BranchCheckpointButton } from "../conversationBranches/ConversationBranches";
import { liveHeadings } from "./composerText";

export interface TaskConversationProps {
  messages: readonly ConversationMessageRecord[];
  /** Messages outside any task, shown when no task is on show. */
  looseMessages: readonly ConversationMessageRecord[];
  taskShown: boolean;
  goal: TaskGoal | undefined;
  goalWaiting: boolean;
  runStatus: string;
  runActivities: readonly RunActivity[];
  runNotice: string;
  /** No run works and no approval waits: an answer may be branched from. */
  branchable: boolean;
  onBranch(messageId: string): void;
  onConfirmGoal(): void;
  onAdjustGoal(): void;
  onStop(): void;
}

interface MessageListProps {
  messages: readonly ConversationMessageRecord[];
  label: string;
  branchable: boolean;
  onBranch(messageId: string): void;
}

function MessageList({ messages, label, branchable, onBranch }: MessageListProps) {
  if (messages.length === 0) return null;
  return (
    <ol className="conversation-messages" aria-label={label}>
      {messages.map((message) => (
        <li key={message.id} className={`message message-${message.role}`} data-source-ids={message.sourceIds.join(" ")}>
          {message.content}
          {branchable && message.role === "assistant" && message.kind === "message" && (
            <BranchCheckpointButton messageId={message.id} onBranch={onBranch} />
          )}
        </li>
      ))}
    </ol>
  );
}

export function TaskConversation(props: TaskConversationProps) {
  const heading = liveHeadings[props.runStatus];
  return (
    <>
      <MessageList
        messages={props.taskShown ? props.messages : props.looseMessages}
        label={props.taskShown ? "任务对话" : "持续对话"}
        branchable={props.branchable}
        onBranch={props.onBranch}
      />
      {props.goalWaiting && props.goal !== undefined && (
        <section className="task-goal-card" aria-label="本次任务目标">
          <strong>{props.goal.summary}</strong>
          <ul>
            {props.goal.deliverables.map((item) => (
              <li key={item}>{item}</li>
            ))}
          </ul>
          <p>{props.goal.sourceSummary}</p>
          <div className="dialog-actions">
            <button type="button" className="secondary-button" onClick={props.onAdjustGoal}>
              调整目标
            </button>
            <button type="button" className="primary-button" onClick={props.onConfirmGoal}>
              按这个目标开始
            </button>
          </div>
        </section>
      )}
      {(heading !== undefined || props.runActivities.length > 0) && (
        <section className="live-response" aria-live="polite">
          {heading !== undefined && (
            <div className="live-response-heading">
              <h2>{heading}</h2>
              {props.runStatus === "running" && (
                <button type="button" className="secondary-button" onClick={props.onStop}>
                  停止生成
                </button>
              )}
            </div>
          )}
          {props.runActivities.length > 0 && (
            <ol className="run-activities">
              {props.runActivities.map((activity) => (
                <li key={activity.id} className={`run-activity activity-${activity.status}`}>
                  <b>{activity.label}</b>
                  {activity.detail !== undefined && <span>{activity.detail}</span>}
                </li>
              ))}
            </ol>
          )}
        </section>
      )}
      {props.runNotice !== "" && (
        <p className="run-notice" role="status">
          {props.runNotice}
        </p>
      )}
    </>
  );
}
