// The one-time consent to cloud processing.
import { ShieldCheck } from "lucide-react";

export interface ConsentDialogProps {
  onAccept(): void;
  onDecline(): void;
}

export function ConsentDialog({ onAccept, onDecline }: ConsentDialogProps) {
  return (
    <div className="dialog-backdrop">
      <section className="settings-dialog service-dialog" role="dialog" aria-labelledby="cloud-ai-consent-title">
        <div className="dialog-heading">
          <div>
            <p className="eyebrow">首次启用</p>
            <h2 id="cloud-ai-consent-title">启用云端 AI 处理</h2>
          </div>
          <ShieldCheck size={23} aria-hidden="true" />
        </div>
        <p>
          为完成你发起的任务，澄栎会把必需的文字、图片或语音片段临时发送给统一 AI
          服务处理。学生长期资料仍保存在这台电脑，云端不建立学生档案。
        </p>
        <p className="secondary-text">
          这是一次性授权。以后正常使用不会因资料类型反复弹窗；对外发送、永久删除原始资料或产生额外付费仍会单独确认。
        </p>
        <div className="dialog-actions">
          <button type="button" className="secondary-button" onClick={onDecline}>
            暂不启用
          </button>
          <button type="button" className="primary-button" onClick={onAccept}>
            <ShieldCheck size={17} />
            同意并继续
          </button>
        </div>
      </section>
    </div>
  );
}
