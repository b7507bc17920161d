// Below the task's scrolling area: the material added to the next message,
// the import's progress with its audio retries, and the composer form.
import "./ComposerRegion.css";
import { BookOpen, ChevronDown, CircleStop, FileImage, MessageSquareText, MessagesSquare, Mic, Paperclip, Send, ShieldCheck, Smartphone, Sparkles, X } from "lucide-react";
import type { KeyboardEvent, ReactNode } from "react";
import type { PermissionMode } from "@quorvellin/harness";
import type { AgentQueueMode, ModeOption } from "../../rules/runs/agentSession";
import { agentQueueModes, permissionModeDescription, permissionModeOptions } from "../../rules/runs/agentSession";
import type { EvidenceImportStatus } from "../../store/mediaState";
import type { VoiceInputStatus } from "./composerKeys";
import { attachmentSize, audioRetryLabel, composerPlaceholder, enterSends, voiceStatusText } from "./composerKeys";

interface PendingAttachment {
  evidence: { id: string; displayName: string };
  byteLength: number;
}

export interface ComposerRegionProps {
  pendingTextAttachments: readonly PendingAttachment[];
  pendingImageAttachments: readonly PendingAttachment[];
  importStatus: EvidenceImportStatus;
  importFeedback: string;
  pendingAudioRetries: readonly { audio: { evidence: { id: string; displayName: string } }; failedSegments: readonly number[] }[];
  composerText: string;
  running: boolean;
  approvalPending: boolean;
  /** The send rule, decided by the controller. */
  canSend: boolean;
  queueMode: AgentQueueMode;
  permissionMode: PermissionMode;
  chosenExpert: { displayName: string } | null;
  phoneUploadStatus: "idle" | "starting" | "active" | "failed";
  desktopRuntime: boolean;
  voiceInputStatus: VoiceInputStatus;
  recordingSeconds: number;
  voiceError: string;
  voiceConversationState: string;
  /** The conversation's status line text. */
  voiceConversationStatus: string;
  composerRef(element: HTMLTextAreaElement | null): void;
  removePendingAttachment(evidenceId: string): void;
  retryAudioTranscription(evidenceId: string): void;
  submitComposer(): void;
  importLocalEvidence(): void;
  startPhoneUpload(): void;
  setComposerText(text: string): void;
  stopRecording(): void;
  cancelRecording(): void;
  dismissVoiceError(): void;
  stopVoiceConversation(): void;
  toggleVoiceConversation(): void;
  toggleVoiceInput(): void;
  setQueueMode(mode: AgentQueueMode): void;
  setPermissionMode(mode: PermissionMode): void;
  setChosenExpertId(expertId: string | null): void;
}

function AttachmentTray(props: ComposerRegionProps) {
  const count = props.pendingTextAttachments.length + props.pendingImageAttachments.length;
  if (count === 0) return null;
  const chip = (item: PendingAttachment, image: boolean) => (
    <span key={item.evidence.id} className="pending-attachment-chip">
      {image ? <FileImage size={13} /> : <BookOpen size={13} />}
      <b>{item.evidence.displayName}</b>
      <small>{attachmentSize(item.byteLength)}</small>
      <button
        type="button"
        aria-label={`移除${item.evidence.displayName}`}
        onClick={() => props.removePendingAttachment(item.evidence.id)}
      >
        <X size={12} />
      </button>
    </span>
  );
  return (
    <section className="pending-attachment-tray" aria-label="本次待发送资料">
      <div className="pending-attachment-heading">
        <strong>已加入 {count} 份资料</strong>
        <span>发送前仍可移除，资料不会自动提交</span>
      </div>
      <div className="pending-attachment-list">
        {props.pendingTextAttachments.map((item) => chip(item, false))}
        {props.pendingImageAttachments.map((item) => chip(item, true))}
      </div>
    </section>
  );
}

function ImportTray(props: ComposerRegionProps) {
  const { importStatus } = props;
  if (importStatus === "idle" && props.importFeedback === "" && props.pendingAudioRetries.length === 0) return null;
  const busy = importStatus === "selecting" || importStatus === "transcribing";
  return (
    <section className="pending-attachment-tray import-feedback" aria-live="polite">
      {importStatus === "selecting" && <span>等待选择资料…</span>}
      {importStatus === "transcribing" && <span>正在分段转写音频，已完成的片段会自动保留…</span>}
      {props.importFeedback !== "" && <span>{props.importFeedback}</span>}
      {props.pendingAudioRetries.map((retry) => (
        <button
          key={retry.audio.evidence.id}
          type="button"
          className="secondary-button"
          disabled={busy}
          onClick={() => props.retryAudioTranscription(retry.audio.evidence.id)}
        >
          {audioRetryLabel(retry.failedSegments, retry.audio.evidence.displayName)}
        </button>
      ))}
    </section>
  );
}

function VoiceStatus(props: ComposerRegionProps) {
  const input = props.voiceInputStatus;
  const conversationOn = props.voiceConversationState !== "off";
  return (
    <div className={`voice-input-status ${input !== "idle" ? input : props.voiceConversationState}`} role="status">
      <span>{voiceStatusText(input, props.recordingSeconds, props.voiceError, props.voiceConversationStatus)}</span>
      {input === "recording" && (
        <>
          <button type="button" className="icon-button compact" title="停止并转成文字" aria-label="停止并转成文字" onClick={props.stopRecording}>
            <CircleStop size={15} />
          </button>
          <button type="button" className="icon-button compact" title="取消本次录音" aria-label="取消本次录音" onClick={props.cancelRecording}>
            <X size={15} />
          </button>
        </>
      )}
      {input === "failed" && (
        <button type="button" className="icon-button compact" title="关闭提示" aria-label="关闭语音提示" onClick={props.dismissVoiceError}>
          <X size={15} />
        </button>
      )}
      {input === "idle" && conversationOn && (
        <button type="button" className="icon-button compact" title="关闭语音对话" aria-label="关闭语音对话" onClick={props.stopVoiceConversation}>
          <X size={15} />
        </button>
      )}
    </div>
  );
}

function AgentControls(props: ComposerRegionProps) {
  const conversationOn = props.voiceConversationState !== "off";
  const expert = props.chosenExpert;
  return (
    <div className="composer-agent-controls">
      <button
        type="button"
        className={conversationOn ? "composer-voice-mode active" : "composer-voice-mode"}
        title={conversationOn ? "关闭语音对话" : "开启连续语音对话"}
        aria-label={conversationOn ? "关闭语音对话" : "开启连续语音对话"}
        onClick={props.toggleVoiceConversation}
      >
        <MessageSquareText size={15} />
        <span>语音对话</span>
      </button>
      <div
        className={expert === null ? "composer-permission composer-collaboration" : "composer-permission composer-collaboration active"}
        title={
          expert === null
            ? "澄栎会根据问题自动安排专家；您也可以从专家团手动指定"
            : `已指定${expert.displayName}负责；澄栎只会按需补充顾问`
        }
        aria-label={expert === null ? "专家由澄栎自动安排" : `已指定${expert.displayName}`}
      >
        <Sparkles size={15} />
        <span>{expert === null ? "专家自动安排" : expert.displayName}</span>
        {expert !== null && (
          <button
            type="button"
            className="composer-expert-clear"
            aria-label={`取消指定${expert.displayName}`}
            title="恢复由澄栎自动安排"
            onClick={() => props.setChosenExpertId(null)}
          >
            <X size={12} />
          </button>
        )}
      </div>
      <ModeSelect
        className="composer-permission"
        title={permissionModeDescription(props.permissionMode)}
        icon={<ShieldCheck size={15} />}
        label="澄栎可以怎么帮您"
        value={props.permissionMode}
        options={permissionModeOptions}
        onChange={props.setPermissionMode}
      />
    </div>
  );
}

function ModeSelect<T extends string>(props: {
  className: string;
  title: string | undefined;
  icon: ReactNode;
  label: string;
  value: T;
  options: readonly ModeOption<T>[];
  onChange(value: T): void;
}) {
  return (
    <label className={props.className} title={props.title}>
      {props.icon}
      <select aria-label={props.label} value={props.value} onChange={(event) => props.onChange(event.target.value as T)}>
        {props.options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
      <ChevronDown size={13} aria-hidden="true" />
    </label>
  );
}

function QueueModeSelect(props: ComposerRegionProps) {
  return (
    <ModeSelect
      className="composer-permission agent-queue-mode"
      title={agentQueueModes.find((option) => option.value === props.queueMode)?.description}
      icon={<MessagesSquare size={15} />}
      label="这条消息如何处理"
      value={props.queueMode}
      options={agentQueueModes}
      onChange={props.setQueueMode}
    />
  );
}

export function ComposerRegion(props: ComposerRegionProps) {
  const voiceActive = props.voiceInputStatus !== "idle" || props.voiceConversationState !== "off";
  const recording = props.voiceInputStatus === "recording";
  const importBusy = props.importStatus === "selecting" || props.importStatus === "transcribing";
  const sendLabel = props.running
    ? (agentQueueModes.find((option) => option.value === props.queueMode)?.label ?? "发送")
    : "发送";
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    const native = event.nativeEvent;
    if (!enterSends({ key: event.key, shiftKey: event.shiftKey, isComposing: native.isComposing, keyCode: native.keyCode })) return;
    if (!props.canSend) return;
    event.preventDefault();
    props.submitComposer();
  };
  return (
    <>
      <AttachmentTray {...props} />
      <ImportTray {...props} />
      <form
        className={voiceActive ? "task-composer voice-active" : "task-composer"}
        onSubmit={(event) => {
          event.preventDefault();
          if (props.canSend) props.submitComposer();
        }}
      >
        <button
          type="button"
          className="icon-button composer-attachment"
          title="添加图片、PDF、Word 等资料"
          aria-label="添加本地资料"
          disabled={!props.desktopRuntime || importBusy}
          onClick={props.importLocalEvidence}
        >
          <Paperclip size={18} />
        </button>
        <button
          type="button"
          className="icon-button composer-phone"
          title="用手机拍照上传图片"
          aria-label="用手机拍照上传图片"
          disabled={!props.desktopRuntime || props.phoneUploadStatus === "starting"}
          onClick={props.startPhoneUpload}
        >
          <Smartphone size={18} />
        </button>
        <textarea
          ref={props.composerRef}
          rows={1}
          aria-label="对话输入"
          placeholder={composerPlaceholder(props.running, props.queueMode)}
          value={props.composerText}
          disabled={props.approvalPending}
          onChange={(event) => props.setComposerText(event.target.value)}
          onKeyDown={onKeyDown}
        />
        {voiceActive && <VoiceStatus {...props} />}
        {props.running ? <QueueModeSelect {...props} /> : <AgentControls {...props} />}
        <button
          type="button"
          className={recording ? "icon-button composer-voice recording" : "icon-button composer-voice"}
          title={recording ? "停止并转成文字" : "语音输入"}
          aria-label={recording ? "停止并转成文字" : "语音输入"}
          disabled={props.voiceInputStatus === "requesting" || props.voiceInputStatus === "transcribing"}
          onClick={props.toggleVoiceInput}
        >
          {recording ? <CircleStop size={18} /> : <Mic size={18} />}
        </button>
        <button type="submit" className="send-button" title={sendLabel} aria-label={sendLabel} disabled={!props.canSend}>
          <Send size={17} />
        </button>
      </form>
    </>
  );
}
