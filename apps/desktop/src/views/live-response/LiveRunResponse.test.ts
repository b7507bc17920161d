import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { LiveRunResponse } from "./LiveRunResponse";
import type { LiveRunResponseProps } from "./LiveRunResponse";

const none = () => undefined;
const base: LiveRunResponseProps = {
  runStatus: "idle",
  pendingApproval: null,
  activeSkill: { displayName: "即时讲解" },
  runActivities: [],
  runWorkContext: null,
  consultationStatus: "idle",
  consultingExpertNames: [],
  consultationAdvice: [],
  boundActionPacks: [],
  registeredDirectories: [],
  approvalError: "",
  steeringQueue: [],
  followupQueue: [],
  livePresentation: null,
  runError: "",
  retryableRun: false,
  resultValidated: false,
  resultSaveStatus: "idle",
  resultRating: "idle",
  stopRun: none,
  approvePendingAction: none,
  declinePendingAction: none,
  retryFailedRun: none,
  saveRunResult: none,
  rateResult: none,
};
const draw = (props: Partial<LiveRunResponseProps>) => renderToStaticMarkup(createElement(LiveRunResponse, { ...base, ...props }));
const approval = { actionLabel: "删除一条记忆", detail: "将删除一条观察", argumentSummary: "<b>观察 7</b>", reversible: false };

describe("LiveRunResponse", () => {
  it("is absent while idle without an approval", () => {
    expect(draw({})).toBe("");
  });

  it("shows a restored approval with its heading and card but no progress, its texts as text", () => {
    const html = draw({ runStatus: "waiting", pendingApproval: approval, approvalError: "审批已过期" });
    expect(html).toContain("<h2>下一步需要您的确认</h2>");
    expect(html).toContain('aria-label="Agent 单次操作确认"');
    expect(html).toContain("&lt;b&gt;观察 7&lt;/b&gt;");
    expect(html).toContain("执行后不可恢复");
    expect(html).toContain('<p class="mutation-error" role="alert">审批已过期</p>');
    expect(html).not.toContain("run-journey");
    expect(html).not.toContain("停止生成");
  });

  it("leaves the heading empty for an approval while idle", () => {
    expect(draw({ pendingApproval: { ...approval, reversible: true } })).toContain("<h2></h2>");
  });

  it.each([
    { status: "partial" as const, consulting: [], advice: [{ expertName: "数学老师" }], line: "数学老师 已完成只读建议，最终回答仍由主专家负责。" },
    { status: "consulting" as const, consulting: ["数学老师", "心理老师"], advice: [], line: "数学老师、心理老师 正在独立分析，只接收本轮任务摘要。" },
    { status: "ready" as const, consulting: [], advice: [], line: "顾问暂未返回可用建议，主专家已继续处理。" },
  ])("consultation $status", ({ status, consulting, advice, line }) => {
    const html = draw({ runStatus: "running", consultationStatus: status, consultingExpertNames: consulting, consultationAdvice: advice });
    expect(html).toContain(`specialist-consultation-strip status-${status}`);
    expect(html).toContain(line);
  });

  it("lists both queues, an interrupting follow-up marked as such", () => {
    const html = draw({
      runStatus: "running",
      steeringQueue: [
        { id: "s1", content: "简单一点" },
        { id: "s2", content: "加一道题" },
      ],
      followupQueue: [{ id: "f1", content: "改讲概率", delivery: "interrupt" }],
    });
    expect(html).toContain("已收到 2 条任务调整");
    expect(html).toContain("<p>简单一点</p><p>加一道题</p>");
    expect(html).toContain("已安排 1 条后续消息");
    expect(html).toContain("<p>停止后改做：改讲概率</p>");
  });

  it("numbers the tenth self-check item 10 and shows an unlabelled item as its text", () => {
    const items = Array.from({ length: 10 }, (_, index) => (index === 0 ? { text: "无标签" } : { label: `L${index}`, text: `T${index}` }));
    const html = draw({
      runStatus: "completed",
      resultValidated: true,
      livePresentation: {
        eyebrow: "",
        heading: "讲解",
        methodTag: "换讲法",
        paragraphs: ["一"],
        sectionTitle: "自测",
        items,
        destination: "",
        outcomeLabel: "",
        sourceCount: 0,
      },
    });
    expect(html).toContain("<strong>01</strong><p>无标签</p>");
    expect(html).toContain("<strong>10</strong><p>L9：T9</p>");
    expect(html).toContain("保存为学习成果");
    expect(html).toContain("这次帮助您解决问题了吗？");
  });

  it.each([
    { save: "saving" as const, rating: "helpful" as const, shows: ["正在保存", "已记录：有帮助", 'class="selected"'] },
    { save: "saved" as const, rating: "not_solved" as const, shows: ["已保存为待确认成果", "已记录：没解决"] },
  ])("save $save, rating $rating", ({ save, rating, shows }) => {
    const html = draw({ runStatus: "completed", resultValidated: true, resultSaveStatus: save, resultRating: rating });
    for (const text of shows) expect(html).toContain(text);
  });

  it("offers a retry only for a failed run with a retryable plan", () => {
    expect(draw({ runStatus: "failed", runError: "模型服务暂时不可用", retryableRun: true })).toContain("重新处理");
    expect(draw({ runStatus: "failed", retryableRun: false })).not.toContain("重新处理");
    expect(draw({ runStatus: "failed", runError: "x" })).toContain('role="alert">x</p>');
  });
});
