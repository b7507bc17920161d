// The run's five work notes. Its clock is its own state, so the 1-second
// tick while running re-renders the notebook and nothing above it.
import { useEffect, useMemo, useState } from "react";
import { ChevronDown, LoaderCircle, NotebookPen } from "lucide-react";
import type { RunActivity } from "@quorvellin/contracts";
import type { RunProgressStatus } from "./runProgressPresentation";
import type { RunWorkContext } from "./publicWorkNotes";
import { elapsedProcessingLabel, latestLiveDetail, publicWorkNoteEntries } from "./publicWorkNotes";
import { StatusIcon } from "./stageIcons";

export interface PublicWorkNotebookProps {
  activities: readonly RunActivity[];
  context: RunWorkContext;
  status: RunProgressStatus;
}

const settledLabels: Record<RunProgressStatus, string> = {
  running: "",
  waiting: "等待您确认",
  completed: "已完成",
  failed: "未完成",
  cancelled: "已停止",
};

export function PublicWorkNotebook({ activities, context, status }: PublicWorkNotebookProps) {
  const running = status === "running";
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    if (!running) return undefined;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [context.runId, running]);

  const notes = useMemo(() => publicWorkNoteEntries(context, activities), [context, activities]);
  const shown = running ? notes : notes.filter((note) => note.status !== "pending");
  const live = running ? latestLiveDetail(activities) : undefined;
  return (
    <details className="public-work-notebook" open={running || status === "waiting"}>
      <summary>
        <span className="public-work-notebook-title">
          <NotebookPen size={14} />
          {running ? "实时工作笔记" : "本次工作笔记"}
        </span>
        <small>{running ? elapsedProcessingLabel(context.startedAt, now) : settledLabels[status]}</small>
        <ChevronDown size={15} />
      </summary>
      <div className="public-work-notebook-boundary">展示目标、证据、取舍和实际动作，不展示系统提示词或逐字内部思维。</div>
      {live !== undefined && (
        <div className="public-work-notebook-live" aria-live="polite">
          <span>
            <LoaderCircle className="spin" size={13} />
          </span>
          <div>
            <strong>刚刚更新</strong>
            <p>{live}</p>
          </div>
        </div>
      )}
      <ol>
        {shown.map((note) => (
          <li key={note.id} className={`public-work-note public-work-note-${note.status}`}>
            <span aria-hidden="true">
              <StatusIcon status={note.status} size={13} />
            </span>
            <div>
              <strong>{note.title}</strong>
              <p>{note.detail}</p>
            </div>
          </li>
        ))}
      </ol>
    </details>
  );
}
