// Times are labelled in local time: those of a family in UTC+8.
process.env.TZ = "Asia/Shanghai";

import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import type { SkillPlan } from "@quorvellin/contracts";
import type { RecoverableModelRun } from "../../../src/infrastructure/nativeCommandTypes";
import { buildResumePayload } from "../../../src/rules/runs/modelRunRecovery";
import { LearningStateIllustration } from "../../../src/views/recovery/LearningStateIllustration";
import { RecoveryCenter } from "../../../src/views/recovery/RecoveryCenter";
import { describeRecoverableRun, formatRecoveryTime } from "../../../src/views/recovery/recoveryCards";
import { skillPlan } from "../../../../../packages/contracts/test/fixtures";

const scope = { workspaceId: "w", studentId: "s1" };
const plan = { ...skillPlan, scope } as SkillPlan;
const tasks = [
  { id: "t1", ...scope, title: "二次函数错题" },
  { id: "t2", workspaceId: "w", studentId: "s2", title: "弟弟的任务" },
];
const students = [{ id: "s1", displayName: "孩子1" }];

function run(extra: Partial<RecoverableModelRun> = {}): RecoverableModelRun {
  return {
    runId: "run-1",
    ...scope,
    skillId: "immediate-learning",
    providerId: "p",
    modelId: "m",
    attempt: 1,
    updatedAt: "2026-03-02T09:05:00.000Z",
    resumePayloadJson: buildResumePayload("t1", plan),
    ...extra,
  };
}

const legacy = JSON.stringify({ version: "1", taskId: "t1", plan, attachmentReentryRequired: true });

describe("describeRecoverableRun", () => {
  it.each([
    ["a saved context", run(), { title: "二次函数错题", studentName: "孩子1", stageLabel: "生成讲解时中断", detail: "任务上下文已经保存，可以从原位置继续。", attachmentCount: 0, valid: true }],
    ["a version 1 payload asking for its attachment", run({ resumePayloadJson: legacy, skillId: "scheduled-task-execution" }), { stageLabel: "处理结果时中断", detail: "继续前需要重新附加 1 份资料，原文件不会被修改。", attachmentCount: 1, valid: true }],
    ["a deleted student", run({ studentId: "gone" }), { studentName: "原学生", detail: "原任务已不存在", valid: false }],
    ["a task of another student", run({ resumePayloadJson: buildResumePayload("t2", plan) }), { title: "无法恢复的旧任务", stageLabel: "恢复信息不完整", detail: "原任务已不存在", valid: false }],
    ["an unknown payload version", run({ resumePayloadJson: '{"version":"9","taskId":"t1"}' }), { detail: "恢复记录版本无效", attachmentCount: 0, valid: false }],
  ])("%s", (_name, record, expected) => {
    expect(describeRecoverableRun(record, tasks, students)).toMatchObject(expected);
  });

  it("labels times, and Unix milliseconds as the last use", () => {
    expect(formatRecoveryTime("1772442300000")).toBe("上次使用时");
    expect(formatRecoveryTime("2026-03-02T09:05:00.000Z")).toBe("3/2 17:05");
  });
});

describe("the recovery centre", () => {
  const draw = (records: RecoverableModelRun[], busy = false) =>
    renderToStaticMarkup(
      createElement(RecoveryCenter, { records, tasks, students, busy, onContinue: () => undefined, onDismiss: () => undefined }),
    );

  it("draws nothing without records and offers only dismissal for an invalid card", () => {
    expect(draw([])).toBe("");
    const html = draw([run(), run({ runId: "run-2", resumePayloadJson: "{" })], true);
    expect(html).toContain('<section class="recovery-center" aria-label="待继续任务"><header><div><p class="eyebrow">上次工作已为您保留</p><h2>待继续任务</h2></div><span>2 项</span></header>');
    expect(html.match(/继续完成/gu)).toHaveLength(1);
    expect(html.match(/暂不处理/gu)).toHaveLength(2);
    expect(html.match(/disabled=""/gu)).toHaveLength(3);
    expect(html).toContain('<article class="recovery-card invalid">');
  });

  it.each([
    ["experts", true, "learning-state-illustration learning-state-experts compact", "lucide-graduation-cap"],
    ["welcome", false, "learning-state-illustration learning-state-welcome\"", "lucide-book-open"],
  ] as const)("illustrates %s", (variant, compact, classes, icon) => {
    const html = renderToStaticMarkup(createElement(LearningStateIllustration, { variant, compact }));
    expect(html).toContain(classes);
    expect(html).toContain(icon);
  });
});
