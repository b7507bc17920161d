// The WeChat remote control of this computer: binding, QR pairing and the
// actions on a binding.
import {
  Check,
  CircleStop,
  Clock3,
  GraduationCap,
  LoaderCircle,
  MessageSquareText,
  MessagesSquare,
  RotateCcw,
  ShieldCheck,
  Smartphone,
} from "lucide-react";
import type { ReactNode } from "react";
import type { WeixinBindingState, WeixinRemoteBinding, WeixinStatus } from "../../rules/weixin/weixinRemoteControl";
import { pairingCodeComplete, pairingCodeDigits, weixinMediaNote, weixinStateBadge } from "./settingsText";

export interface WeixinRemotePanelProps {
  binding: WeixinRemoteBinding | null;
  state: WeixinStatus;
  qrImage: string;
  pairingCode: string;
  error: string;
  /** Waiting commands plus the one being handled. */
  queueCount: number;
  mediaActivity: string;
  studentName: string;
  onConnect(): void;
  onPairingCodeChange(code: string): void;
  onConfirmPairingCode(): void;
  onSetBindingState(binding: WeixinRemoteBinding, state: WeixinBindingState): void;
  onEmergencyStop(): void;
  onDisconnect(): void;
}

function SummaryCell({ icon, label, value }: { icon: ReactNode; label: string; value: string }) {
  return (
    <div>
      <span>
        {icon}
        {label}
      </span>
      <strong>{value}</strong>
    </div>
  );
}

function BindingActions(props: WeixinRemotePanelProps & { binding: WeixinRemoteBinding }) {
  const { binding } = props;
  return (
    <>
      {binding.state === "active" ? (
        <>
          <button type="button" className="secondary-button" onClick={() => props.onSetBindingState(binding, "paused")}>
            <CircleStop size={16} />
            暂停接收
          </button>
          <button type="button" className="danger-button" onClick={props.onEmergencyStop}>
            紧急停止
          </button>
        </>
      ) : (
        <button
          type="button"
          className="primary-button"
          disabled={binding.state === "reconnect_required"}
          onClick={() => props.onSetBindingState(binding, "active")}
        >
          <RotateCcw size={16} />
          恢复远程控制
        </button>
      )}
      <button type="button" className="text-button" onClick={props.onDisconnect}>
        断开微信
      </button>
    </>
  );
}

export function WeixinRemotePanel(props: WeixinRemotePanelProps) {
  const { binding, state } = props;
  const connecting = state === "connecting" || state === "waiting";
  return (
    <section className={`weixin-remote-panel ${binding?.state ?? "unbound"}`} aria-label="微信远程测试通道">
      <div className="weixin-remote-heading">
        <span className="weixin-remote-icon">
          <MessagesSquare size={19} />
        </span>
        <div>
          <strong>微信远程（测试）</strong>
          <span>在微信里用文字、图片、文件或语音发任务，调用这台电脑上的澄栎、专家和已授权能力。</span>
        </div>
        <span className={`weixin-remote-state ${state}`}>{weixinStateBadge(state)}</span>
      </div>
      {binding === null && (
        <div className="weixin-trust-default" aria-label="默认授权方式">
          <span className="weixin-trust-check">
            <Check size={16} />
          </span>
          <div>
            <strong>默认长期信任</strong>
            <span>扫码连接后持续有效，普通任务可直接从微信发起；您仍可随时暂停、紧急停止或断开。</span>
          </div>
        </div>
      )}
      {props.qrImage !== "" && (
        <div className="weixin-pairing-area">
          <img src={props.qrImage} alt="连接微信远程控制二维码" />
          <div>
            <strong>用设备所有者的微信扫码</strong>
            <span>请在手机上完成确认。扫码的微信会成为这台电脑唯一的远程控制者。</span>
            {state === "verification_required" && (
              <div className="weixin-verify-row">
                <input
                  inputMode="numeric"
                  autoComplete="one-time-code"
                  maxLength={8}
                  placeholder="输入微信显示的配对码"
                  value={props.pairingCode}
                  onChange={(event) => props.onPairingCodeChange(pairingCodeDigits(event.target.value))}
                />
                <button
                  type="button"
                  className="primary-button"
                  disabled={!pairingCodeComplete(props.pairingCode)}
                  onClick={props.onConfirmPairingCode}
                >
                  确认配对码
                </button>
              </div>
            )}
          </div>
        </div>
      )}
      {binding !== null && (
        <div className="weixin-binding-summary">
          <SummaryCell icon={<ShieldCheck size={12} />} label="授权方式" value="长期信任（默认）" />
          <SummaryCell icon={<GraduationCap size={12} />} label="当前学生" value={props.studentName} />
          <SummaryCell icon={<Clock3 size={12} />} label="远程队列" value={`${props.queueCount} 个任务`} />
          <SummaryCell icon={<MessageSquareText size={12} />} label="微信输入" value="文字、图片、文件、语音" />
        </div>
      )}
      <div className="weixin-remote-actions">
        {binding === null ? (
          <button type="button" className="primary-button" disabled={connecting} onClick={props.onConnect}>
            {connecting ? <LoaderCircle size={16} className="spin" /> : <Smartphone size={16} />}
            {props.qrImage !== "" ? "重新生成二维码" : "连接微信"}
          </button>
        ) : (
          <BindingActions {...props} binding={binding} />
        )}
      </div>
      {props.mediaActivity !== "idle" && (
        <p className="weixin-remote-note" role="status">
          {weixinMediaNote(props.mediaActivity)}
        </p>
      )}
      <p className="weixin-remote-note">
        电脑需保持开机、联网并运行澄栎。微信资料只进入当前学生空间；高权限操作可在微信内用一次性口令确认。
      </p>
      <p className="weixin-remote-boundary">
        当前由外部微信连接通道提供，扫码后微信可能显示该连接器的平台名称或头像，并非新的澄栎官方微信账号。现阶段支持您从微信主动发起和继续任务，不承诺在您没有先发消息时主动推送计划提醒。
      </p>
      {props.error !== "" && (
        <p className="mutation-error" role="alert">
          {props.error}
        </p>
      )}
    </section>
  );
}
