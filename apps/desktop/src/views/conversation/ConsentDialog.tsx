// The one-time consent to cloud processing.
import { ShieldCheck } from "lucide-react";
import { ModalDialog } from "../../ui/ModalDialog";

export interface ConsentDialogProps {
  onAccept(): void;
  onDecline(): void;
}

export function ConsentDialog({ onAccept, onDecline }: ConsentDialogProps) {
  return (
    <ModalDialog
      className="service-dialog"
      titleId="cloud-ai-consent-title"
      eyebrow="首次启用"
      title="启用云端 AI 处理"
      icon={<ShieldCheck size={23} />}
    >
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
    </ModalDialog>
  );
}
