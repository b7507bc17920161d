// The column beside the task view: which material the next request uses,
// what will be saved where, and whether the local database is in sync.
import "./ImpactPanel.css";
import { BookOpen, Check, FileImage, Folder, PanelRightClose, Plus, X } from "lucide-react";
import { resultSummaryLine } from "../../rules/results/artifactPresentation";
import type { AnswerPresentation } from "../../rules/results/artifactPresentation";
import type { PersistenceStatus } from "../../store/controllerState";
import { IconButton } from "../../ui/IconButton";
import { persistenceStatusText } from "./persistenceStatusText";

export interface PendingAttachment {
  evidence: { id: string; displayName: string };
  byteLength: number;
}

export interface ImpactPanelProps {
  pendingTextAttachments: readonly PendingAttachment[];
  pendingImageAttachments: readonly PendingAttachment[];
  importStatus: "idle" | "selecting" | "transcribing" | "failed";
  importFeedback: string;
  /** Whether the current run's output passed its checks, and that output. */
  resultValidated: boolean;
  runOutputText: string;
  activeSkill: { displayName: string };
  livePresentation: AnswerPresentation | null;
  shownArtifact: { status: string } | undefined;
  shownPresentation: Pick<AnswerPresentation, "destination" | "outcomeLabel" | "sectionTitle"> | undefined;
  persistenceStatus: PersistenceStatus;
  persistenceError: string;
  onClose(): void;
  onClearAttachments(): void;
}

function kib(bytes: number): string {
  return (bytes / 1024).toFixed(1);
}

function Destination({ path }: { path: string }) {
  return (
    <div className="destination">
      <Folder size={16} />
      <span>{path}</span>
    </div>
  );
}

/** What the shown artifact has saved, or would save once accepted. */
function ArtifactSaving({
  artifact,
  presentation,
}: {
  artifact: ImpactPanelProps["shownArtifact"];
  presentation: ImpactPanelProps["shownPresentation"];
}) {
  if (artifact === undefined || presentation === undefined) {
    return <p className="helper-text">当前学生尚无待保存产物。</p>;
  }
  if (artifact.status === "accepted" || artifact.status === "written") {
    return (
      <>
        <div className="change-line">
          <Check size={14} />
          当前产物已保存
        </div>
        <Destination path={presentation.destination} />
        <p>本次写入保留审计记录，可以撤销。</p>
      </>
    );
  }
  return (
    <>
      <div className="change-line">
        <Plus size={14} />
        {presentation.outcomeLabel}
      </div>
      <div className="change-line">
        <Plus size={14} />
        {presentation.sectionTitle}
      </div>
      <Destination path={presentation.destination} />
      <p>原始资料不会被修改，保存后可以撤销。</p>
    </>
  );
}

export function ImpactPanel(props: ImpactPanelProps) {
  const attached = props.pendingTextAttachments.length + props.pendingImageAttachments.length > 0;
  return (
    <aside className="impact-panel" aria-label="本次任务详情">
      <div className="inspector-panel-header">
        <strong>资料与成果</strong>
        <IconButton className="compact" title="收起资料与成果" label="收起资料与成果" onClick={props.onClose}>
          <PanelRightClose size={16} />
        </IconButton>
      </div>
      <section className="inspector-section">
        <div className="inspector-heading">
          <h2>本次使用资料</h2>
          {attached && (
            <IconButton className="compact-icon" title="移除资料" label="移除资料" onClick={props.onClearAttachments}>
              <X size={14} />
            </IconButton>
          )}
        </div>
        {props.pendingTextAttachments.map((item) => (
          <div className="evidence-row" key={item.evidence.id}>
            <BookOpen size={17} />
            <div>
              <strong>{item.evidence.displayName}</strong>
              <span>{`本地不可变副本 · ${kib(item.byteLength)} KiB`}</span>
            </div>
          </div>
        ))}
        {props.pendingImageAttachments.map((item) => (
          <div className="evidence-row" key={item.evidence.id}>
            <FileImage size={17} />
            <div>
              <strong>{item.evidence.displayName}</strong>
              <span>{`本地不可变图片 · ${kib(item.byteLength)} KiB`}</span>
            </div>
          </div>
        ))}
        {!attached && <p className="helper-text">可点击回形针，或把图片、PDF、Word 等资料直接拖入窗口</p>}
        {props.importStatus === "selecting" && <p className="helper-text">等待选择文件…</p>}
        {props.importStatus === "transcribing" && <p className="helper-text">正在分段转写音频资料…</p>}
        {props.importFeedback !== "" && (
          <p className="mutation-error" role="alert">
            {props.importFeedback}
          </p>
        )}
      </section>
      <section className="inspector-section save-preview">
        <h2>成果与保存</h2>
        {props.resultValidated && props.runOutputText !== "" && (
          <div className="result-preview">
            <strong>{props.activeSkill.displayName}</strong>
            <p>
              {props.livePresentation === null
                ? "结果已经过 Skill 合同验证，可保存为本地产物。"
                : resultSummaryLine(props.livePresentation)}
            </p>
          </div>
        )}
        <ArtifactSaving artifact={props.shownArtifact} presentation={props.shownPresentation} />
        <p className="helper-text persistence-status">
          {persistenceStatusText(props.persistenceStatus, props.persistenceError)}
        </p>
      </section>
    </aside>
  );
}
