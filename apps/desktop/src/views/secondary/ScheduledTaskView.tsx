// The student's schedules as a read-only list: every change goes through a
// conversation with the scheduling skill.
import { CalendarDays, MessageSquareText } from "lucide-react";
import type { ScheduledTaskRecord } from "@quorvellin/contracts";
import { LearningStateIllustration } from "../recovery/LearningStateIllustration";
import { scheduleDescription, scheduleStatusLine, studentSchedules } from "./secondaryModel";

export interface ScheduledTaskViewProps {
  scheduledTasks: readonly ScheduledTaskRecord[];
  studentId: string;
  onScheduleInConversation: (text?: string) => void;
}

export function ScheduledTaskView({ scheduledTasks, studentId, onScheduleInConversation }: ScheduledTaskViewProps) {
  const rows = studentSchedules(scheduledTasks, studentId);
  return (
    <div className="scheduled-task-view">
      <div className="library-summary">
        <CalendarDays size={20} />
        <div>
          <strong>澄栎已经记下的安排</strong>
          <span>
            新增、修改或取消都可以直接告诉澄栎。关闭窗口后澄栎会留在系统托盘继续提醒；从托盘选择“完全退出”后不再提醒。
          </span>
        </div>
        <button type="button" className="primary-button" onClick={() => onScheduleInConversation()}>
          <MessageSquareText size={16} />
          在对话中安排
        </button>
      </div>
      {rows.length > 0 ? (
        <div className="scheduled-task-list">
          {rows.map((task) => (
            <article className="scheduled-task-row" key={task.id}>
              <span className="scheduled-task-icon">
                <CalendarDays size={18} />
              </span>
              <div>
                <strong>{task.instruction}</strong>
                <span>{scheduleDescription(task)}</span>
                <small>{scheduleStatusLine(task)}</small>
              </div>
              <button
                type="button"
                className="secondary-button"
                onClick={() => onScheduleInConversation(`请修改这项安排（${task.id}）：`)}
              >
                通过对话修改
              </button>
            </article>
          ))}
        </div>
      ) : (
        <div className="secondary-empty">
          <LearningStateIllustration variant="empty" compact />
          <strong>还没有安排</strong>
          <span>例如：每周日晚上帮我复盘本周英语阅读。</span>
          <button type="button" className="primary-button" onClick={() => onScheduleInConversation()}>
            <MessageSquareText size={16} />
            告诉澄栎
          </button>
        </div>
      )}
    </div>
  );
}
