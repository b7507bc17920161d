// What a family sets once: WeChat remote control, updates, where data lives,
// reminders with quiet hours, and the technical summary export.
import "./Settings.css";
import { FileOutput, LoaderCircle, RotateCcw, ShieldCheck, Upload } from "lucide-react";
import type { ApplicationUpdateStatus } from "../../infrastructure/nativeCommandTypes";
import type { ReminderPreferences } from "../../rules/settings/preferences";
import type { NotificationPermission } from "../../store/controllerState";
import { ModalDialog } from "../../ui/ModalDialog";
import { WeixinRemotePanel } from "./WeixinRemotePanel";
import type { WeixinRemotePanelProps } from "./WeixinRemotePanel";
import { updateAvailable, updateRowLine } from "./settingsText";

export type SummaryExportStatus = "idle" | "exporting" | "saved" | "failed";

export interface UpdateRowProps {
  desktopRuntime: boolean;
  status: ApplicationUpdateStatus | null;
  activity: "idle" | "checking" | "installing" | "failed";
  error: string;
  waitReason: string | null;
  onCheck(): void;
  onInstall(): void;
}

export interface ReminderBlockProps {
  enabled: boolean;
  permission: NotificationPermission;
  preferences: ReminderPreferences;
  deniedGuidance: string;
  onEnable(): void;
  onDisable(): void;
  onPreferenceChange(patch: Partial<ReminderPreferences>): void;
}

export interface SettingsDialogProps {
  desktopRuntime: boolean;
  weixin: WeixinRemotePanelProps;
  update: UpdateRowProps;
  reminders: ReminderBlockProps;
  summaryExportStatus: SummaryExportStatus;
  onExportSummary(): void;
  onClose(): void;
}

function UpdateRow(props: UpdateRowProps) {
  const available = updateAvailable(props.status);
  const installing = props.activity === "installing";
  const checking = props.activity === "checking";
  return (
    <>
      <div className={available ? "update-row update-available" : "update-row"}>
        <div className="update-row-copy">
          <span className="update-row-icon">
            <Upload size={17} />
          </span>
          <div>
            <strong>软件更新</strong>
            <span>{updateRowLine(props.status, props.waitReason)}</span>
          </div>
        </div>
        {available ? (
          <button
            type="button"
            className="primary-button"
            disabled={installing || props.waitReason !== null}
            onClick={props.onInstall}
          >
            {installing ? <LoaderCircle size={16} className="spin" /> : <Upload size={16} />}
            {installing ? "正在安装" : props.waitReason !== null ? "等待当前操作" : "安全更新"}
          </button>
        ) : (
          <button type="button" className="secondary-button" disabled={!props.desktopRuntime || checking} onClick={props.onCheck}>
            {checking ? <LoaderCircle size={16} className="spin" /> : <RotateCcw size={16} />}
            {checking ? "正在检查" : "检查更新"}
          </button>
        )}
      </div>
      {props.error !== "" && (
        <p className="mutation-error" role="alert">
          {props.error}
        </p>
      )}
    </>
  );
}

function reminderHint(props: ReminderBlockProps): string {
  if (props.permission === "requesting") return "正在请求系统通知权限…";
  if (props.permission === "denied") return props.deniedGuidance;
  return "窗口关闭后会留在系统托盘继续提醒；完全退出澄栎后不会提醒。每个到期事项只系统提醒一次。";
}

function ReminderBlock(props: ReminderBlockProps) {
  const { preferences } = props;
  const toggle = (name: "sound" | "voice" | "quietHoursEnabled", label: string) => (
    <label>
      <input
        type="checkbox"
        checked={preferences[name]}
        onChange={(event) => props.onPreferenceChange({ [name]: event.target.checked })}
      />
      {label}
    </label>
  );
  return (
    <div className="reminder-settings-block">
      <label className="task-notification-toggle">
        <input
          type="checkbox"
          checked={props.enabled}
          disabled={props.permission === "requesting"}
          onChange={(event) => (event.target.checked ? props.onEnable() : props.onDisable())}
        />
        <span>
          <strong>计划与任务提醒</strong>
          <small>{reminderHint(props)}</small>
        </span>
      </label>
      {props.enabled && (
        <div className="reminder-preference-grid" aria-label="提醒偏好">
          {toggle("sound", "系统提示音")}
          {toggle("voice", "语音播报事项")}
          {toggle("quietHoursEnabled", "安静时段")}
          {preferences.quietHoursEnabled && (
            <span className="reminder-quiet-hours">
              <input
                type="time"
                aria-label="安静时段开始时间"
                value={preferences.quietStart}
                onChange={(event) => props.onPreferenceChange({ quietStart: event.target.value })}
              />
              <span>至</span>
              <input
                type="time"
                aria-label="安静时段结束时间"
                value={preferences.quietEnd}
                onChange={(event) => props.onPreferenceChange({ quietEnd: event.target.value })}
              />
            </span>
          )}
        </div>
      )}
    </div>
  );
}

export function SettingsDialog(props: SettingsDialogProps) {
  const exporting = props.summaryExportStatus === "exporting";
  return (
    <ModalDialog
      className="service-dialog"
      titleId="service-settings-title"
      eyebrow="本机服务"
      title="设置"
      closeTitle="关闭设置"
      closeLabel="关闭设置"
      onClose={props.onClose}
    >
      <WeixinRemotePanel {...props.weixin} />
      <UpdateRow {...props.update} />
      <div className="credential-note">
        <ShieldCheck size={18} />
        <span>
          学生资料长期保存在本机。执行模型任务时，只有发送前列出的文字或图片会临时经过无留存中继；云端不建立学生档案。
        </span>
      </div>
      {props.desktopRuntime && <ReminderBlock {...props.reminders} />}
      <div className="update-row beta-export-row">
        <div>
          <strong>封闭测试摘要</strong>
          <span>只汇总保存在本机的匿名运行信息，不包含学生身份、题目、文件名、对话或模型回答。</span>
        </div>
        <button
          type="button"
          className="secondary-button"
          disabled={!props.desktopRuntime || exporting}
          onClick={props.onExportSummary}
        >
          {exporting ? <LoaderCircle size={16} className="spin" /> : <FileOutput size={16} />}
          {exporting ? "正在整理" : "导出摘要"}
        </button>
      </div>
      {props.summaryExportStatus === "saved" && <p className="success-notice">测试摘要已保存</p>}
      {props.summaryExportStatus === "failed" && (
        <p className="mutation-error" role="alert">
          测试摘要导出失败
        </p>
      )}
      <div className="dialog-actions">
        <button type="button" className="secondary-button" onClick={props.onClose}>
          关闭
        </button>
      </div>
    </ModalDialog>
  );
}
