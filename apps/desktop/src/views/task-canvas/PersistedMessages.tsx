// The persisted conversation, keyed by message id and memoised, so typing in
// the composer never re-renders a long conversation.
import { memo } from "react";
import { Paperclip, Sparkles } from "lucide-react";
import type { ConversationMessageRecord } from "@quorvellin/contracts";
import { BranchCheckpointButton } from "../conversationBranches/ConversationBranches";
import { toUserFacingText } from "../../rules/results/userFacingText";
import { messageLines } from "./starterScenarios";

export function MessageAvatar({ assistant }: { assistant: boolean }) {
  return assistant ? (
    <div className="message-avatar assistant">
      <Sparkles size={16} />
    </div>
  ) : (
    <div className="message-avatar">你</div>
  );
}

interface PersistedMessageProps {
  message: ConversationMessageRecord;
  /** Source chip and checkpoint button belong to the task conversation only. */
  withTaskExtras: boolean;
  branchable: boolean;
  onBranch(messageId: string): void;
}

const PersistedMessage = memo(function PersistedMessage({ message, withTaskExtras, branchable, onBranch }: PersistedMessageProps) {
  const assistant = message.role === "assistant";
  const content = assistant ? toUserFacingText(message.content) : message.content;
  return (
    <section className={`conversation-block persisted-message ${assistant ? "assistant-message" : "user-message"}`}>
      <MessageAvatar assistant={assistant} />
      <div className="answer-body">
        {messageLines(content).map((line, index) =>
          line.kind === "br" ? <br key={index} /> : <p key={index}>{line.text}</p>,
        )}
        {withTaskExtras && message.sourceIds.length > 0 && (
          <span className="attachment-chip">
            <Paperclip size={14} />
            参考 {message.sourceIds.length} 条资料
          </span>
        )}
        {withTaskExtras && assistant && branchable && (
          <BranchCheckpointButton messageId={message.id} onBranch={onBranch} />
        )}
      </div>
    </section>
  );
});

export interface PersistedMessagesProps {
  messages: readonly ConversationMessageRecord[];
  withTaskExtras: boolean;
  branchable: boolean;
  onBranch(messageId: string): void;
}

export const PersistedMessages = memo(function PersistedMessages({
  messages,
  withTaskExtras,
  branchable,
  onBranch,
}: PersistedMessagesProps) {
  return (
    <>
      {messages.map((message) => (
        <PersistedMessage
          key={message.id}
          message={message}
          withTaskExtras={withTaskExtras}
          branchable={branchable}
          onBranch={onBranch}
        />
      ))}
    </>
  );
});
