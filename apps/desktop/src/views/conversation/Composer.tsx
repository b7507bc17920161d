// The composer: the text area with its placeholder, Enter to send when the
// send rule allows, the queue-mode choice while a run is running, and send.
import "./Conversation.css";
import { MessagesSquare, Send } from "lucide-react";
import type { KeyboardEvent } from "react";
import type { QueueMode } from "../../controller/preferences";
import { composerPlaceholder, queueModeOptions } from "./composerText";

export interface ComposerProps {
  text: string;
  running: boolean;
  queueMode: QueueMode;
  canSend: boolean;
  approvalPending: boolean;
  inputRef(element: HTMLTextAreaElement | null): void;
  onTextChange(text: string): void;
  onQueueModeChange(mode: QueueMode): void;
  onSubmit(): void;
}

export function Composer(props: ComposerProps) {
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.shiftKey || event.nativeEvent.isComposing) return;
    if (!props.canSend) return;
    event.preventDefault();
    props.onSubmit();
  };
  const mode = queueModeOptions.find((option) => option.value === props.queueMode) ?? queueModeOptions[0]!;
  return (
    <form
      className="task-composer"
      onSubmit={(event) => {
        event.preventDefault();
        if (props.canSend) props.onSubmit();
      }}
    >
      <textarea
        ref={props.inputRef}
        rows={1}
        aria-label="对话输入"
        placeholder={composerPlaceholder(props.running, props.queueMode)}
        value={props.text}
        disabled={props.approvalPending}
        onChange={(event) => props.onTextChange(event.target.value)}
        onKeyDown={onKeyDown}
      />
      {props.running && (
        <label className="composer-permission agent-queue-mode" title={mode.description}>
          <MessagesSquare size={15} />
          <select
            aria-label="这条消息如何处理"
            value={props.queueMode}
            onChange={(event) => props.onQueueModeChange(event.target.value as QueueMode)}
          >
            {queueModeOptions.map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </select>
        </label>
      )}
      <button type="submit" className="icon-button composer-send" aria-label="发送" disabled={!props.canSend}>
        <Send size={18} />
      </button>
    </form>
  );
}
