// The card that offers a verified update outside the settings. It shares the
// settings' style sheet, which the dialog brings only once it is opened.
import "./Settings.css";
import { HardDrive, RefreshCw, ShieldCheck, Sparkles, X } from "lucide-react";

export interface ApplicationUpdateNoticeProps {
  version: string;
  notes: string;
  deferReason: string | null;
  onInstall(): void;
  onSnooze(): void;
}

export function ApplicationUpdateNotice({ version, notes, deferReason, onInstall, onSnooze }: ApplicationUpdateNoticeProps) {
  return (
    <section
      className="product-notice application-update-notice"
      role="status"
      aria-live="polite"
      aria-label={`澄栎 ${version} 更新`}
    >
      <span className="product-notice-icon update-notice-icon">
        <RefreshCw size={19} />
      </span>
      <div className="product-notice-copy">
        <div className="update-notice-heading">
          <div>
            <p className="eyebrow">安全更新已就绪</p>
            <strong>{`澄栎 ${version} 可以更新`}</strong>
          </div>
          <span>
            <ShieldCheck size={12} />
            签名已验证
          </span>
        </div>
        <p className="update-notice-notes">{notes === "" ? "本次更新包含体验优化与稳定性改进。" : notes}</p>
        <div className="update-notice-assurances">
          <span>
            <HardDrive size={12} />
            保留本地学习资料
          </span>
          <span>
            <Sparkles size={12} />
            保留已有任务和成果
          </span>
        </div>
        {deferReason !== null && <small className="update-defer-note">{deferReason}</small>}
        <div className="product-notice-actions">
          <button type="button" className="secondary-button" onClick={onSnooze}>
            12 小时后提醒
          </button>
          <button type="button" className="primary-button" disabled={deferReason !== null} onClick={onInstall}>
            <RefreshCw size={16} />
            {deferReason !== null ? "等待当前操作结束" : "立即安全更新"}
          </button>
        </div>
      </div>
      <button
        type="button"
        className="icon-button compact product-notice-close"
        aria-label="稍后提醒更新"
        title="12 小时后再次提醒"
        onClick={onSnooze}
      >
        <X size={16} />
      </button>
    </section>
  );
}
