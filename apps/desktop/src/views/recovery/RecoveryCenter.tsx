// Runs interrupted when the program stopped, offered to continue or put aside.
// Nothing is sent until the family chooses.
import "./RecoveryCenter.css";
import { Clock3, Paperclip, RotateCcw, X } from "lucide-react";
import type { StudentRecord, TaskRecord } from "@quorvellin/contracts";
import type { RecoverableModelRun } from "../../infrastructure/nativeCommandTypes";
import { describeRecoverableRun, formatRecoveryTime } from "./recoveryCards";

export interface RecoveryCenterProps {
  records: readonly RecoverableModelRun[];
  tasks: readonly Pick<TaskRecord, "id" | "workspaceId" | "studentId" | "title">[];
  students: readonly Pick<StudentRecord, "id" | "displayName">[];
  busy: boolean;
  onContinue: (record: RecoverableModelRun) => void;
  onDismiss: (record: RecoverableModelRun) => void;
}

export function RecoveryCenter({ records, tasks, students, busy, onContinue, onDismiss }: RecoveryCenterProps) {
  if (records.length === 0) return null;
  return (
    <section className="recovery-center" aria-label="待继续任务">
      <header>
        <div>
          <p className="eyebrow">上次工作已为您保留</p>
          <h2>待继续任务</h2>
        </div>
        <span>{records.length} 项</span>
      </header>
      <div className="recovery-card-list">
        {records.map((record) => {
          const card = describeRecoverableRun(record, tasks, students);
          return (
            <article key={record.runId} className={card.valid ? "recovery-card" : "recovery-card invalid"}>
              <div className="recovery-card-copy">
                <strong>{card.title}</strong>
                <span>
                  {card.studentName} · {card.stageLabel}
                </span>
                <small>
                  <Clock3 size={13} />
                  {formatRecoveryTime(card.updatedAt)}
                </small>
                <p>{card.detail}</p>
                {card.attachmentCount > 0 ? (
                  <small>
                    <Paperclip size={13} />
                    需要补充 {card.attachmentCount} 份原资料
                  </small>
                ) : null}
              </div>
              <div className="recovery-card-actions">
                {card.valid ? (
                  <button type="button" className="primary-button" disabled={busy} onClick={() => onContinue(record)}>
                    <RotateCcw size={14} />
                    继续完成
                  </button>
                ) : null}
                <button type="button" className="text-button" disabled={busy} onClick={() => onDismiss(record)}>
                  <X size={14} />
                  暂不处理
                </button>
              </div>
            </article>
          );
        })}
      </div>
    </section>
  );
}
