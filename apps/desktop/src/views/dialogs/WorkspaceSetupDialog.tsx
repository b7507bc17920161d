// The first start: what to call the child, the grade, an optional first
// concern, and where the family's material is kept. It ends only once a
// location has been set.
import "./Dialogs.css";
import { FolderOpen, HardDrive } from "lucide-react";
import type { StudentGrade } from "@quorvellin/contracts";
import type { WorkspaceLocationStatus } from "../../infrastructure/nativeCommandTypes";
import type { WorkspaceSetupStatus } from "../../store/controllerState";
import { ModalDialog } from "../../ui/ModalDialog";
import { ChoiceSelect } from "./ChoiceSelect";
import { gradeChoices } from "./dialogText";

export interface WorkspaceSetupDialogProps {
  location: WorkspaceLocationStatus;
  studentName: string;
  grade: StudentGrade;
  concern: string;
  status: WorkspaceSetupStatus;
  error: string;
  onStudentNameChange(name: string): void;
  onGradeChange(grade: StudentGrade): void;
  onConcernChange(concern: string): void;
  onUseRecommended(): void;
  onChooseOther(): void;
}

export function WorkspaceSetupDialog(props: WorkspaceSetupDialogProps) {
  const saving = props.status === "saving";
  return (
    <ModalDialog
      className="workspace-setup-dialog"
      backdropRole={null}
      titleId="workspace-setup-title"
      eyebrow="第一次使用"
      title="先认识一下孩子"
      icon={<HardDrive size={22} />}
    >
      <p className="workspace-setup-copy">
        只需要填写一个称呼和年级，澄栎就能把后续任务、资料和成长记录关联正确。所有信息都保存在这台电脑。
      </p>
      <div className="workspace-student-fields">
        <label className="field-label">
          怎么称呼孩子
          <input
            value={props.studentName}
            maxLength={80}
            autoComplete="off"
            onChange={(event) => props.onStudentNameChange(event.target.value)}
          />
          <small>可以用昵称，不需要填写真实姓名。</small>
        </label>
        <label className="field-label">
          当前年级
          <ChoiceSelect value={props.grade} choices={gradeChoices} onChange={props.onGradeChange} />
          <small>后续分析会使用年级信息，暂不设置也可以继续。</small>
        </label>
        <label className="field-label workspace-concern-field">
          目前最想先解决什么（可跳过）
          <textarea
            rows={3}
            maxLength={600}
            value={props.concern}
            placeholder="例如：孩子高二，英语单词背了第二天就忘，我不知道应该先解决记忆还是阅读。"
            onChange={(event) => props.onConcernChange(event.target.value)}
          />
          <small>填写后会带到首页，您可以继续修改，再决定是否发送。</small>
        </label>
      </div>
      <div className="workspace-location-preview">
        <span>资料保存在这里</span>
        <strong>{props.location.recommendedRoot}</strong>
        <small>{props.location.recommendationReason}</small>
      </div>
      <div className="workspace-folder-preview">
        <span>澄栎会自动整理</span>
        <p>
          每位学生上传的原始资料会完整保留，经确认的结果统一保存到“澄栎成果”。旧版目录继续兼容，但不需要您判断资料应该放在哪里。
        </p>
      </div>
      {props.error !== "" && (
        <p className="mutation-error" role="alert">
          {props.error}
        </p>
      )}
      <div className="dialog-actions workspace-setup-actions">
        <button type="button" className="secondary-button" disabled={saving} onClick={props.onChooseOther}>
          <FolderOpen size={16} />
          选择其他位置
        </button>
        <button type="button" className="primary-button" disabled={saving} onClick={props.onUseRecommended}>
          <HardDrive size={16} />
          {saving ? "正在创建" : "使用推荐位置"}
        </button>
      </div>
    </ModalDialog>
  );
}
