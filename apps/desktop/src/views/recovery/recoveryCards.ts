// The card of an interrupted run: what it was, for whom, and whether it can be
// continued. A record that cannot be read still gets a card so it can be put aside.
import type { StudentRecord, TaskRecord } from "@quorvellin/contracts";
import type { RecoverableModelRun } from "../../infrastructure/nativeCommandTypes";
import { parseResumePayload } from "../../rules/runs/modelRunRecovery";
import { shortTimeFormat } from "../../rules/tasks/taskExperience";

export const recoveryStageLabels: Readonly<Record<string, string>> = {
  "immediate-learning": "生成讲解时中断",
  "document-organization": "整理资料时中断",
  "open-analysis": "分析问题时中断",
  "scheduled-task": "制定计划时中断",
};

export interface RecoveryCard {
  runId: string;
  title: string;
  studentName: string;
  updatedAt: string;
  stageLabel: string;
  detail: string;
  attachmentCount: number;
  valid: boolean;
}

type TaskScope = Pick<TaskRecord, "id" | "workspaceId" | "studentId" | "title">;

export function describeRecoverableRun(
  record: RecoverableModelRun,
  tasks: readonly TaskScope[],
  students: readonly Pick<StudentRecord, "id" | "displayName">[],
): RecoveryCard {
  const studentName = students.find((student) => student.id === record.studentId)?.displayName ?? "原学生";
  const common = { runId: record.runId, studentName, updatedAt: record.updatedAt };
  try {
    const payload = parseResumePayload(record.resumePayloadJson);
    const task = tasks.find(
      (entry) =>
        entry.id === payload.taskId && entry.workspaceId === record.workspaceId && entry.studentId === record.studentId,
    );
    if (task === undefined) throw new Error("原任务已不存在");
    const count = payload.attachmentRequirements.length;
    return {
      ...common,
      title: task.title,
      stageLabel: recoveryStageLabels[record.skillId] ?? "处理结果时中断",
      detail:
        count > 0 ? `继续前需要重新附加 ${count} 份资料，原文件不会被修改。` : "任务上下文已经保存，可以从原位置继续。",
      attachmentCount: count,
      valid: true,
    };
  } catch (reason) {
    return {
      ...common,
      title: "无法恢复的旧任务",
      stageLabel: "恢复信息不完整",
      detail: reason instanceof Error && reason.message !== "" ? reason.message : "恢复记录无效",
      attachmentCount: 0,
      valid: false,
    };
  }
}

/** The local month, day and time of the record; a run marked at start-up carries Unix milliseconds instead. */
export function formatRecoveryTime(updatedAt: string): string {
  const at = new Date(updatedAt);
  return Number.isNaN(at.getTime()) ? "上次使用时" : shortTimeFormat().format(at);
}
