// The result of the task: which version is on screen, the four progress
// steps, the answer document, the lesson callout, accepting or undoing the
// save, copying and Word export, and the request for a partial revision.
import "./TaskResultSection.css";
import {
  Check,
  Clock3,
  Copy,
  ExternalLink,
  FileOutput,
  LoaderCircle,
  MessageSquareText,
  MonitorPlay,
  RotateCcw,
  Sparkles,
  SquarePen,
} from "lucide-react";
import type { ArtifactRecord } from "@quorvellin/contracts";
import type { InteractiveLesson } from "@quorvellin/skills";
import type { ExportAnswerDocument } from "../../rules/results/answerDocument";
import type { AnswerPresentation } from "../../rules/results/artifactPresentation";
import type { ArtifactMutationStatus, RunStatus } from "../../store/controllerState";
import { AnswerDocumentView } from "../answer-document/AnswerDocumentView";
import { LessonDialog } from "./LessonDialog";

type ShownArtifact = Pick<ArtifactRecord, "id" | "version" | "status" | "content">;

export interface TaskResultSectionProps {
  taskArtifacts: readonly Pick<ArtifactRecord, "id" | "version">[];
  latestArtifact: Pick<ArtifactRecord, "id"> | null;
  shownArtifact: ShownArtifact;
  showingLatestArtifact: boolean;
  shownPresentation: Pick<AnswerPresentation, "outcomeLabel" | "destination">;
  shownAnswerDocument: ExportAnswerDocument;
  shownLesson: InteractiveLesson | null;
  lessonDialogOpen: boolean;
  lessonExportStatus: "idle" | "saving" | "saved" | "failed";
  lessonSavedPath: string;
  lessonExportError: string;
  artifactMutationStatus: ArtifactMutationStatus;
  artifactMutationError: string;
  copyStatus: "idle" | "copied" | "failed";
  wordExportStatus: "idle" | "exporting" | "saved" | "failed";
  wordExportMessage: string;
  revisionEditorOpen: boolean;
  revisionInstruction: string;
  revisionError: string;
  desktopRuntime: boolean;
  runStatus: RunStatus;
  selectArtifactVersion(artifactId: string | null): void;
  openLessonDialog(): void;
  closeLessonDialog(): void;
  openLessonInBrowser(): void;
  mutateArtifact(action: "accept" | "revert"): void;
  focusComposer(): void;
  copyAnswerDocument(): void;
  exportAnswerWord(): void;
  submitArtifactRevision(): void;
  openRevisionEditor(): void;
  closeRevisionEditor(): void;
  setRevisionInstruction(text: string): void;
}

function VersionBar(props: TaskResultSectionProps) {
  const { shownArtifact } = props;
  return (
    <div className="artifact-version-bar" aria-label="成果版本">
      <div>
        <strong>成果版本</strong>
        <span>
          {props.showingLatestArtifact ? `当前第 ${shownArtifact.version} 版` : `正在查看第 ${shownArtifact.version} 版`}
        </span>
      </div>
      <div className="artifact-version-buttons">
        {props.taskArtifacts.map((artifact) => (
          <button
            key={artifact.id}
            type="button"
            className={artifact.id === shownArtifact.id ? "active" : undefined}
            aria-label={`查看第 ${artifact.version} 版成果`}
            onClick={() => props.selectArtifactVersion(artifact.id === props.latestArtifact?.id ? null : artifact.id)}
          >
            第{artifact.version}版
          </button>
        ))}
      </div>
    </div>
  );
}

function ProgressSteps({ outcomeLabel, accepted }: { outcomeLabel: string; accepted: boolean }) {
  return (
    <ol className="progress-steps" aria-label="任务进度">
      {["资料已识别", "方法已选择", outcomeLabel].map((label, index) => (
        <li key={index} className="done">
          <Check size={14} />
          {label}
        </li>
      ))}
      {accepted ? (
        <li className="done">
          <Check size={14} />
          结果已接受
        </li>
      ) : (
        <li className="current">
          <span>4</span>
          等待确认
        </li>
      )}
    </ol>
  );
}

function LessonCallout(props: TaskResultSectionProps & { shownLesson: InteractiveLesson }) {
  return (
    <div className="interactive-lesson-callout">
      <span className="interactive-lesson-icon">
        <MonitorPlay size={20} />
      </span>
      <div>
        <strong>可视化讲解已准备好</strong>
        <p>
          {props.shownLesson.version === "2"
            ? "澄栎已经选择合适的公式、图形或知识结构，并准备了理解检查。"
            : "分步观察、动手选择，再用一道小题检查是否真正理解。"}
        </p>
        {props.lessonSavedPath !== "" && <small>已保存到 {props.lessonSavedPath}</small>}
      </div>
      <div className="interactive-lesson-actions">
        <button type="button" className="secondary-button" onClick={props.openLessonDialog}>
          <MonitorPlay size={16} />
          打开讲解
        </button>
        {props.desktopRuntime && (
          <button
            type="button"
            className="icon-button"
            title="在浏览器中打开"
            aria-label="在浏览器中打开互动讲解"
            disabled={props.lessonExportStatus === "saving"}
            onClick={props.openLessonInBrowser}
          >
            <ExternalLink size={16} />
          </button>
        )}
      </div>
    </div>
  );
}

function AcceptanceControls(props: TaskResultSectionProps) {
  const running = props.artifactMutationStatus === "running";
  if (!props.showingLatestArtifact) {
    return (
      <div className="accepted-banner historical-artifact-banner">
        <Clock3 size={18} />
        <div>
          <strong>这是保留的历史版本</strong>
          <span>只用于查看，不会覆盖当前成果。</span>
        </div>
        <button type="button" className="secondary-button" onClick={() => props.selectArtifactVersion(null)}>
          返回最新版
        </button>
      </div>
    );
  }
  if (props.shownArtifact.status === "accepted") {
    return (
      <div className="accepted-banner">
        <Check size={18} />
        <div>
          <strong>结果已接受</strong>
          <span>已保存到 {props.shownPresentation.destination}</span>
        </div>
        <button
          type="button"
          className="icon-button"
          title="撤销本次保存"
          aria-label="撤销本次保存"
          disabled={running}
          onClick={() => props.mutateArtifact("revert")}
        >
          <RotateCcw size={16} />
        </button>
      </div>
    );
  }
  return (
    <div className="artifact-actions">
      <button type="button" className="primary-button" disabled={running} onClick={() => props.mutateArtifact("accept")}>
        <Check size={17} />
        {running ? "正在保存" : "接受并保存"}
      </button>
      <button type="button" className="secondary-button" onClick={props.focusComposer}>
        <MessageSquareText size={17} />
        继续调整
      </button>
    </div>
  );
}

function ExportActions(props: TaskResultSectionProps) {
  const exporting = props.wordExportStatus === "exporting";
  return (
    <div className="artifact-export-actions">
      <button
        type="button"
        className="secondary-button"
        disabled={props.copyStatus === "copied"}
        onClick={props.copyAnswerDocument}
      >
        <Copy size={16} />
        {props.copyStatus === "copied" ? "已复制" : "复制全文"}
      </button>
      <button
        type="button"
        className="secondary-button"
        disabled={!props.desktopRuntime || exporting}
        onClick={props.exportAnswerWord}
      >
        {exporting ? <LoaderCircle className="spin" size={16} /> : <FileOutput size={16} />}
        {exporting ? "正在导出" : "导出 Word"}
      </button>
      {props.wordExportMessage !== "" && (
        <span className={props.wordExportStatus === "failed" ? "mutation-error" : "export-success"}>
          {props.wordExportMessage}
        </span>
      )}
      {props.copyStatus === "failed" && <span className="mutation-error">复制失败，请稍后重试</span>}
    </div>
  );
}

function RevisionZone(props: TaskResultSectionProps) {
  if (!props.revisionEditorOpen) {
    return (
      <div className="artifact-revision-zone">
        <button
          type="button"
          className="secondary-button"
          onClick={props.openRevisionEditor}
        >
          <SquarePen size={16} />
          只调整其中一部分
        </button>
      </div>
    );
  }
  return (
    <div className="artifact-revision-zone">
      <div className="artifact-revision-editor">
        <label htmlFor="artifact-revision-instruction">希望调整哪一部分？</label>
        <textarea
          id="artifact-revision-instruction"
          rows={3}
          maxLength={1000}
          value={props.revisionInstruction}
          placeholder="例如：只把第二部分改得更容易理解，其他内容保持不变。"
          onChange={(event) => props.setRevisionInstruction(event.target.value)}
        />
        {props.revisionError !== "" && (
          <p className="mutation-error" role="alert">
            {props.revisionError}
          </p>
        )}
        <div>
          <button
            type="button"
            className="text-button"
            onClick={props.closeRevisionEditor}
          >
            取消
          </button>
          <button
            type="button"
            className="primary-button"
            disabled={props.revisionInstruction.trim() === "" || props.runStatus === "running"}
            onClick={props.submitArtifactRevision}
          >
            生成新版本
          </button>
        </div>
      </div>
    </div>
  );
}

export function TaskResultSection(props: TaskResultSectionProps) {
  const { shownArtifact } = props;
  return (
    <div className="task-content">
      <VersionBar {...props} />
      <ProgressSteps outcomeLabel={props.shownPresentation.outcomeLabel} accepted={shownArtifact.status === "accepted"} />
      <section className="conversation-block assistant-message">
        <div className="message-avatar assistant">
          <Sparkles size={16} />
        </div>
        <div className="answer-body">
          <AnswerDocumentView document={props.shownAnswerDocument} documentId={shownArtifact.id} />
          {props.shownLesson !== null && <LessonCallout {...props} shownLesson={props.shownLesson} />}
          {props.lessonExportStatus === "failed" && (
            <p className="mutation-error" role="alert">
              {props.lessonExportError}
            </p>
          )}
          <AcceptanceControls {...props} />
          <ExportActions {...props} />
          {props.showingLatestArtifact && (shownArtifact.content?.body ?? "") !== "" && <RevisionZone {...props} />}
          {props.artifactMutationStatus === "failed" && (
            <p className="mutation-error" role="alert">
              {props.artifactMutationError}
            </p>
          )}
        </div>
      </section>
      {props.lessonDialogOpen && props.shownLesson !== null && (
        <LessonDialog
          lesson={props.shownLesson}
          desktopRuntime={props.desktopRuntime}
          openLessonInBrowser={props.openLessonInBrowser}
          onClose={props.closeLessonDialog}
        />
      )}
    </div>
  );
}
