// How far the run has come: the headline, the steps, and the work notebook
// (or, without a work context, the digest of the steps).
import "./RunProgress.css";
import { Check, CircleAlert, CircleStop, Clock3, LoaderCircle } from "lucide-react";
import type { RunActivity } from "@quorvellin/contracts";
import type { RunProgressStatus } from "./runProgressPresentation";
import { progressCountLabel, summarizeRunProgress } from "./runProgressPresentation";
import type { RunWorkContext } from "./publicWorkNotes";
import { PublicWorkNotebook } from "./PublicWorkNotebook";
import { ReasoningDigest } from "./ReasoningDigest";
import { StatusIcon } from "./stageIcons";

export interface TaskRunProgressProps {
  status: RunProgressStatus;
  activities: readonly RunActivity[];
  workContext: RunWorkContext | null | undefined;
}

const stageStates: Record<RunActivity["status"], string> = {
  completed: "已完成",
  active: "正在进行",
  failed: "需要处理",
  cancelled: "已停止",
  pending: "等待开始",
};

function HeadingSymbol({ status }: { status: RunProgressStatus }) {
  switch (status) {
    case "running":
      return <LoaderCircle className="spin" size={17} />;
    case "waiting":
      return <Clock3 size={17} />;
    case "completed":
      return <Check size={17} />;
    case "failed":
      return <CircleAlert size={17} />;
    default:
      return <CircleStop size={17} />;
  }
}

export function TaskRunProgress({ status, activities, workContext }: TaskRunProgressProps) {
  const summary = summarizeRunProgress(status, activities);
  return (
    <section className={`run-journey run-journey-${summary.tone}`} aria-label="本次处理过程">
      <header className="run-journey-heading">
        <span className="run-journey-symbol" aria-hidden="true">
          <HeadingSymbol status={status} />
        </span>
        <div className="card-heading-text">
          <small>处理进度</small>
          <strong>{summary.headline}</strong>
          <p>{summary.detail}</p>
        </div>
        <span className="run-journey-count">{progressCountLabel(summary)}</span>
      </header>
      <ol className="run-journey-stages">
        {activities.map((activity, index) => (
          <li
            key={activity.id}
            className={`run-journey-stage run-journey-stage-${activity.status}`}
            aria-current={activity.status === "active" ? "step" : undefined}
          >
            <span className="run-journey-stage-icon" aria-hidden="true">
              {activity.status === "pending" ? index + 1 : <StatusIcon status={activity.status} size={12} />}
            </span>
            <span>
              <strong>{activity.label}</strong>
              <small>{stageStates[activity.status]}</small>
            </span>
          </li>
        ))}
      </ol>
      {workContext ? (
        <PublicWorkNotebook activities={activities} context={workContext} status={status} />
      ) : (
        <ReasoningDigest activities={activities} running={status === "running"} />
      )}
    </section>
  );
}
