// The QR code that lets a phone on the same network send pictures straight
// into the current task.
import "./Dialogs.css";
import { Check, LoaderCircle, ShieldCheck } from "lucide-react";
import type { PhoneUploadSession } from "../../infrastructure/nativeCommandTypes";
import { ModalDialog } from "../../ui/ModalDialog";
import { kibibytes, phoneUploadStatusLine } from "./dialogText";

export interface PhoneUploadDialogProps {
  status: "idle" | "starting" | "active" | "failed";
  session: PhoneUploadSession | null;
  qrDataUrl: string;
  error: string;
  onClose(): void;
}

export function PhoneUploadDialog({ status, session, qrDataUrl, error, onClose }: PhoneUploadDialogProps) {
  return (
    <ModalDialog
      className="phone-upload-dialog"
      data={{ "data-upload-url": session?.uploadUrl ?? "" }}
      titleId="phone-upload-title"
      eyebrow="直接加入当前任务"
      title="用手机发送资料"
      closeTitle="关闭手机上传"
      closeLabel="关闭手机上传"
      onClose={onClose}
    >
      {status === "starting" && (
        <div className="phone-upload-loading" role="status">
          <LoaderCircle size={24} className="spin" />
          <strong>正在建立电脑与手机的临时通道…</strong>
        </div>
      )}
      {qrDataUrl !== "" && session !== null && (
        <div className="phone-upload-content">
          <div className="phone-upload-qr">
            <img src={qrDataUrl} alt="手机上传二维码" />
          </div>
          <div className="phone-upload-instructions">
            <strong>手机扫码后直接拍照或选图</strong>
            <p>{`手机和电脑需连接同一网络。本次最多 ${session.maxUploads} 张，图片只写入这台电脑。`}</p>
            <div className={`phone-upload-progress ${session.status}`} role="status">
              <span>{`${session.uploadedCount} / ${session.maxUploads}`}</span>
              <p>{phoneUploadStatusLine(session)}</p>
            </div>
          </div>
        </div>
      )}
      {session !== null && session.uploaded.length > 0 && (
        <div className="phone-upload-files" aria-label="已接收图片">
          {session.uploaded.map((image) => (
            <div key={image.evidenceId}>
              <Check size={15} />
              <span>{image.displayName}</span>
              <small>{kibibytes(image.byteLength)}</small>
            </div>
          ))}
        </div>
      )}
      {error !== "" && (
        <p className="mutation-error phone-upload-error" role="alert">
          {error}
        </p>
      )}
      <div className="phone-upload-footer">
        <ShieldCheck size={15} />
        <span>二维码十分钟后失效；手机不能查看电脑中的任何资料。</span>
      </div>
    </ModalDialog>
  );
}
