// The branch controls of the conversation: the bar shown while the view
// follows a branch, and the button under an answer that forks there. The
// conversation view places them.
import "./ConversationBranches.css";
import { GitBranch } from "lucide-react";

export interface BranchBarProps {
  label: string;
  onShowMainLine(): void;
}

export function BranchBar({ label, onShowMainLine }: BranchBarProps) {
  return (
    <section className="conversation-branch-bar" aria-label="当前对话分支">
      <GitBranch size={16} />
      <div>
        <strong>正在沿新的思路继续</strong>
        <span>{`${label} · 原对话仍完整保留`}</span>
      </div>
      <button type="button" onClick={onShowMainLine}>
        查看原思路
      </button>
    </section>
  );
}

export interface BranchCheckpointButtonProps {
  messageId: string;
  onBranch(messageId: string): void;
}

/** Shown under an assistant answer while no run works and no approval waits. */
export function BranchCheckpointButton({ messageId, onBranch }: BranchCheckpointButtonProps) {
  return (
    <button type="button" className="conversation-checkpoint-button" onClick={() => onBranch(messageId)}>
      <GitBranch size={13} />
      从这里换个思路
    </button>
  );
}
