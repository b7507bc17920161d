import { describe, expect, it } from "vitest";
import { advanceRunActivity, finishRunActivities, initialRunActivities, withActivityDetail } from "../../../src/rules/runs/runActivity";

const t0 = "2026-03-01T08:00:00.000Z";
const t1 = "2026-03-01T08:01:00.000Z";
const fresh = (sourceCount = 0, ordinaryMode = true) =>
  initialRunActivities({ runId: "run-1", sourceCount, skillName: "即时学习", ordinaryMode, modelName: "通用模型", occurredAt: t0 });
const statuses = (list: { status: string }[]) => list.map((activity) => activity.status).join(" ");

describe("run activity", () => {
  it("starts with context active and five pending steps, ids by run and kind", () => {
    const list = fresh();
    expect(list.map((activity) => activity.id)).toEqual(
      ["context", "sources", "method", "model", "verification", "artifact"].map((kind) => `activity-run-1-${kind}`),
    );
    expect(statuses(list)).toBe("active pending pending pending pending pending");
    expect(list[2]!.detail).toBe("由澄栎判断是否调用“即时学习”及其他已启用能力。");
  });

  it.each([
    [0, true, "本次先根据当前问题开始，必要时再向您了解情况。", "正在选择更适合本次任务的处理方式；重要结论会自动进入质量复核。"],
    [3, false, "已纳入 3 项本地资料或历史依据。", "本次使用 通用模型。"],
  ])("sources %i, ordinary %s", (sourceCount, ordinary, sources, model) => {
    const list = fresh(sourceCount, ordinary);
    expect([list[1]!.detail, list[3]!.detail]).toEqual([sources, model]);
  });

  it("advancing completes earlier steps but keeps a failed one, and stamps what changed", () => {
    const failedSources = fresh().map((activity) => (activity.kind === "sources" ? { ...activity, status: "failed" as const } : activity));
    const list = advanceRunActivity(failedSources, "verification", t1);
    expect(statuses(list)).toBe("completed failed completed completed active pending");
    expect(list.map((activity) => activity.occurredAt)).toEqual([t1, t0, t1, t1, t1, t0]);
  });

  it("finishing: completion completes all, a failure marks only the active step", () => {
    const atModel = advanceRunActivity(fresh(), "model", t1);
    expect(statuses(finishRunActivities(atModel, "failed", t1))).toBe("completed completed completed failed pending pending");
    const withFailure = finishRunActivities(atModel, "failed", t1);
    expect(statuses(finishRunActivities(withFailure, "completed", t1))).toBe(
      "completed completed completed completed completed completed",
    );
    expect(finishRunActivities(withFailure, "cancelled", t1)).toEqual(withFailure);
  });

  it("refuses a record the schema refuses", () => {
    expect(() => withActivityDetail(fresh(), "model", "   ")).toThrow();
    expect(() => initialRunActivities({ runId: "run-1", sourceCount: 0, skillName: "x".repeat(600), ordinaryMode: true, modelName: "m" })).toThrow();
    expect(withActivityDetail(fresh(), "model", "正在核对输出结构、资料边界和重要结论。")[3]!.detail).toBe("正在核对输出结构、资料边界和重要结论。");
  });
});
