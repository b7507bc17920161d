// Every task of the current student, filtered, with archive and restore in bulk.
import { Archive, ArchiveRestore, ChevronRight, MessageSquareText, Plus } from "lucide-react";
import type { ArtifactRecord, ConversationMessageRecord, TaskRecord } from "@quorvellin/contracts";
import type { TaskFilter } from "../../store/controllerState";
import { presentTaskStatus } from "../../rules/tasks/taskExperience";
import type { TaskHistorySummary } from "../../rules/tasks/taskExperience";
import { LearningStateIllustration } from "../recovery/LearningStateIllustration";
import { filteredHistory, historyEmptyTexts, historyFilters, summarizeHistoryRows } from "./secondaryModel";
import type { HistoryLists } from "./secondaryModel";

export interface TaskHistoryViewProps {
  lists: HistoryLists;
  artifacts: readonly ArtifactRecord[];
  messages: readonly ConversationMessageRecord[];
  filter: TaskFilter;
  onFilterChange: (filter: TaskFilter) => void;
  onOpenTask: (taskId: string) => void;
  onArchiveFinished: () => void;
  onRestoreArchived: () => void;
  onStartNewTask: () => void;
}

function MetaLine({ summary }: { summary: TaskHistorySummary }) {
  return (
    <small className="history-meta-line">
      <span>{summary.updatedLabel}</span>
      <span>{`处理 ${summary.durationLabel}`}</span>
      {summary.sourceCount > 0 && <span>{`参考 ${summary.sourceCount} 条资料`}</span>}
      {summary.artifactCount > 0 && (
        <span>
          {`${summary.artifactCount} 个版本`}
          {summary.latestArtifactVersion !== undefined && ` · 最新第${summary.latestArtifactVersion}版`}
        </span>
      )}
    </small>
  );
}

export interface TaskHistoryRowsProps {
  tasks: readonly TaskRecord[];
  summaries: ReadonlyMap<string, TaskHistorySummary>;
  onOpenTask: (taskId: string) => void;
}

/** The rows of the history list, drawn from summaries computed beforehand. */
export function TaskHistoryRows({ tasks, summaries, onOpenTask }: TaskHistoryRowsProps) {
  return (
    <div className="task-history-list">
      {tasks.map((task) => {
        const summary = summaries.get(task.id);
        const status = presentTaskStatus(task.status);
        if (summary === undefined) return null;
        return (
          <button
            type="button"
            key={task.id}
            className="task-history-row rich-task-history-row"
            onClick={() => onOpenTask(task.id)}
          >
            <span className="history-icon">
              <MessageSquareText size={17} />
            </span>
            <span className="history-copy">
              <span className="history-title-line">
                <strong>{task.title}</strong>
                <span className={`family-task-state family-task-state-${status.tone}`}>{status.label}</span>
              </span>
              <span className="history-outcome">{summary.outcomeSummary}</span>
              <MetaLine summary={summary} />
            </span>
            <span className="history-continue">
              继续任务
              <ChevronRight size={15} />
            </span>
          </button>
        );
      })}
    </div>
  );
}

export function TaskHistoryView(props: TaskHistoryViewProps) {
  const { lists, filter } = props;
  const shown = filteredHistory(lists, filter);
  const summaries = summarizeHistoryRows(shown, props.artifacts, props.messages);
  return (
    <div className="task-history-view">
      <div className="task-history-toolbar" aria-label="学习任务筛选与整理">
        <div className="task-history-filters" role="group" aria-label="筛选学习任务">
          {historyFilters.map((entry) => (
            <button
              type="button"
              key={entry.value}
              className={entry.value === filter ? "active" : undefined}
              aria-pressed={entry.value === filter}
              onClick={() => props.onFilterChange(entry.value)}
            >
              {entry.label}
              <span>{lists[entry.list].length}</span>
            </button>
          ))}
        </div>
        {filter === "archived" ? (
          <button
            type="button"
            className="secondary-button"
            disabled={lists.archivedTasks.length === 0}
            onClick={props.onRestoreArchived}
          >
            <ArchiveRestore size={16} />
            恢复全部
          </button>
        ) : (
          <button
            type="button"
            className="secondary-button"
            disabled={lists.finishedTasks.length === 0}
            onClick={props.onArchiveFinished}
          >
            <Archive size={16} />
            归档已结束任务
          </button>
        )}
      </div>
      {shown.length > 0 ? (
        <TaskHistoryRows tasks={shown} summaries={summaries} onOpenTask={props.onOpenTask} />
      ) : (
        <div className="secondary-empty">
          <LearningStateIllustration variant="empty" compact />
          <strong>{historyEmptyTexts[filter]}</strong>
          {filter !== "archived" && (
            <button type="button" className="primary-button" onClick={props.onStartNewTask}>
              <Plus size={16} />
              新建任务
            </button>
          )}
        </div>
      )}
    </div>
  );
}
