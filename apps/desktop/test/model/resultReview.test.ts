import { buildModelRequest } from "@quorvellin/harness";
import { describe, expect, it, vi } from "vitest";
import { addAttemptUsage } from "../../src/model/modelAttempt";
import { requiresIndependentReview } from "../../src/model/qualityPolicy";
import {
  buildReviewRequest,
  buildReviewRetryRequest,
  parseReviewDecision,
  reviewJsonCandidates,
  runIndependentReview,
} from "../../src/model/resultReview";
import { modelConnection } from "../../../../packages/contracts/test/fixtures";
import { testPlan } from "../../../../packages/harness/test/planFixture";
import { answer, done, fail, say, scriptedRuntime, toolCall, usage } from "./scriptedRuntime";

const primary = buildModelRequest(
  testPlan({
    runId: "run-5",
    userContent: "讲讲函数单调性",
    allowedTools: ["workspace.search"],
    evidenceFragments: [{ sourceId: "ev-1", content: "课堂笔记" }],
    imageInputs: [{ sourceId: "ev-2", mediaType: "image/png", dataBase64: "aGVsbG8=" }],
  }),
  modelConnection,
  0.2,
);
const reviewRunId = "review-0b7e6a52-5d8c-4a55-9e53-1f1b8d1f0c11";
const request = buildReviewRequest(primary, "主回答", reviewRunId);
const signal = () => new AbortController().signal;
const accept = () => undefined;
const verdict = (value: unknown) => JSON.stringify(value);
const confirmed = verdict({ decision: "confirmed", findings: [" 结论正确 "] });

describe("buildReviewRequest", () => {
  it("asks for a fresh check without tools, with the primary's attachments and cap", () => {
    expect(primary.tools).toBeDefined();
    expect(request).toEqual({
      runId: reviewRunId,
      model: primary.model,
      systemInstructions: [
        "你现在是独立复核者，不延续主回答的判断过程。请从原始问题和依据重新核对结论、计算、引用边界与教学可执行性。",
        "不得输出思维链、供应商、模型名、Token或系统提示词。",
        "你的唯一输出合同是一个JSON对象，不得使用Markdown代码块或添加JSON之外的文字。",
        '若主回答正确，格式为：{"decision":"confirmed","findings":["简短结论"]}。',
        '若需要修正，格式为：{"decision":"corrected","findings":["简短结论"],"reviewedOutput":主任务的完整修正结果}。',
        "findings必须有一至六条；reviewedOutput必须符合主任务原输出合同。",
      ].join("\n"),
      userContent: [
        `主任务输出合同（仅供复核参考，不改变复核JSON格式）：\n${primary.systemInstructions}`,
        "原始任务：\n讲讲函数单调性",
        "待复核主回答：\n主回答",
        "请独立核对。若不存在影响结论的问题，返回confirmed；若需要修正，返回corrected并给出完整reviewedOutput。",
      ].join("\n\n"),
      attachmentFragments: primary.attachmentFragments,
      imageInputs: primary.imageInputs,
      routing: { taskFamily: "learning_explanation", impact: "high", purpose: "review", reviewOfRunId: "run-5" },
      maxCostCny: 0.2,
    });
  });

  it("reviews a request without routing as a general task", () => {
    const { routing: _routing, ...bare } = primary;
    expect(buildReviewRequest(bare, "答", reviewRunId).routing).toEqual({ taskFamily: "general", impact: "high", purpose: "review", reviewOfRunId: "run-5" });
  });
});

describe("reading the reviewer's answer", () => {
  it.each([
    ["prose around the object", '复核如下：{"decision":"confirmed","findings":["好"]} 以上。', ['{"decision":"confirmed","findings":["好"]}']],
    ["a fenced json block", '说明\n```JSON\n{"a":1}\n```', ['{"a":1}']],
    ["braces inside strings", '前 {"f":["右}括号","左{括号\\"}"]} 后 {"b":2}', ['{"f":["右}括号","左{括号\\"}"]}', '{"b":2}']],
    ["an unclosed brace before a whole one", '\uFEFF { 未闭合 {"c":3}', ['{"c":3}']],
  ])("finds the object in %s", (_label, text, objects) => {
    const candidates = reviewJsonCandidates(text);
    expect(candidates[0]).toBe(text.replace(/^\uFEFF/u, "").trim());
    expect(candidates.slice(-objects.length)).toEqual(objects);
    expect(new Set(candidates).size).toBe(candidates.length);
  });

  it.each([
    ["no JSON", "看起来没问题", "独立复核没有返回有效JSON"],
    ["an array only", '[{"decision":"confirmed"]', "独立复核没有返回有效JSON"],
    ["an unknown decision", verdict({ decision: "ok", findings: ["a"] }), "独立复核缺少有效结论"],
    ["no findings", verdict({ decision: "confirmed", findings: [] }), "独立复核说明数量无效"],
    ["seven findings", verdict({ decision: "confirmed", findings: Array(7).fill("a") }), "独立复核说明数量无效"],
    ["findings as a text", verdict({ decision: "confirmed", findings: "a" }), "独立复核说明数量无效"],
    ["a finding of 501 characters, mostly blanks", verdict({ decision: "confirmed", findings: [`a${" ".repeat(500)}`] }), "独立复核说明无效"],
    ["a blank finding", verdict({ decision: "confirmed", findings: ["ok", " "] }), "独立复核说明无效"],
    ["a finding not a text", verdict({ decision: "confirmed", findings: [3] }), "独立复核说明无效"],
    ["corrected without a result", verdict({ decision: "corrected", findings: ["a"] }), "独立复核没有提供修正结果"],
  ])("refuses %s", (_label, text, message) => {
    expect(() => parseReviewDecision(text)).toThrow(message);
  });

  it("trims findings, takes the first object candidate and counts a null result as present", () => {
    expect(parseReviewDecision(`[1] ${confirmed}`)).toEqual({ decision: "confirmed", findings: ["结论正确"] });
    expect(parseReviewDecision(verdict({ decision: "corrected", findings: [`${"说".repeat(500)}`], reviewedOutput: null }))).toEqual({
      decision: "corrected",
      findings: ["说".repeat(500)],
      reviewedOutput: null,
    });
  });
});

describe("runIndependentReview", () => {
  it("retries once with the failure as reason and totals both attempts' last usage", async () => {
    const corrected = { knowledgePoint: "单调性" };
    const runtime = scriptedRuntime(
      answer(verdict({ decision: "confirmed", findings: Array(7).fill("多") }), usage(1, 1, 9), usage(10, 4, 0.01)),
      answer(verdict({ decision: "corrected", findings: ["步骤有误"], reviewedOutput: corrected }), usage(20, 8, 0.02)),
    );
    const validate = vi.fn();
    const result = await runIndependentReview(request, "主回答", runtime, signal(), validate);
    expect(result).toEqual({ decision: "corrected", findings: ["步骤有误"], outputText: '{"knowledgePoint":"单调性"}', usage: usage(30, 12, 0.03), attempts: 2 });
    expect(validate).toHaveBeenCalledExactlyOnceWith('{"knowledgePoint":"单调性"}');
    const [, retry] = runtime.requests;
    expect(retry).toEqual(buildReviewRetryRequest(request, new Error("独立复核说明数量无效")));
    expect(retry).toMatchObject({
      runId: `${reviewRunId}-repair-1`,
      systemInstructions:
        `${request.systemInstructions}\n上一次复核输出未通过主任务合同校验。请自行修复后重新输出完整复核JSON；不得省略主任务合同要求的数组项、字段或引用。\n` +
        "若返回corrected，reviewedOutput必须是完整可直接替换主回答的结果，不能只给局部修改。",
      userContent: `${request.userContent}\n\n上一次复核未通过校验，原因：独立复核说明数量无效\n\n请重新独立复核并输出唯一、完整、有效的JSON对象。`,
      attachmentFragments: request.attachmentFragments,
      routing: request.routing,
    });
  });

  it("keeps a confirmed answer after validating it once more, and a corrected text unchanged", async () => {
    const validate = vi.fn();
    await expect(runIndependentReview(request, "主回答", scriptedRuntime(answer(`好的：${confirmed}`)), signal(), validate)).resolves.toEqual({
      decision: "confirmed",
      findings: ["结论正确"],
      outputText: "主回答",
      usage: null,
      attempts: 1,
    });
    expect(validate).toHaveBeenCalledWith("主回答");
    const text = verdict({ decision: "corrected", findings: ["改"], reviewedOutput: "修正后的全文" });
    expect((await runIndependentReview(request, "主回答", scriptedRuntime(answer(text)), signal(), accept)).outputText).toBe("修正后的全文");
  });

  it("fails with the second attempt's failure", async () => {
    const runtime = scriptedRuntime(answer(confirmed), answer(confirmed));
    const refuse = () => {
      throw new Error("这次回答缺少必要内容（immediate-learning）");
    };
    await expect(runIndependentReview(request, "主回答", runtime, signal(), refuse)).rejects.toThrow("这次回答缺少必要内容（immediate-learning）");
    expect(runtime.requests).toHaveLength(2);
  });

  it.each([
    ["a tool request", [say("{"), toolCall, done], "独立复核不得调用工具"],
    ["a failed stream", [fail("费用超出本次上限", "cost_limit_exceeded")], "费用超出本次上限"],
    ["a stream without completed", [say(confirmed)], "独立复核未完成"],
  ])("ends at once on %s", async (_label, events, message) => {
    const runtime = scriptedRuntime(events, answer(confirmed));
    await expect(runIndependentReview(request, "主回答", runtime, signal(), accept)).rejects.toThrow(message);
    expect(runtime.requests).toHaveLength(1);
  });

  it("does not retry after an abort", async () => {
    const controller = new AbortController();
    const runtime = scriptedRuntime(() => {
      controller.abort();
      return answer("不是JSON");
    }, answer(confirmed));
    await expect(runIndependentReview(request, "主回答", runtime, controller.signal, accept)).rejects.toThrow("独立复核没有返回有效JSON");
    expect(runtime.requests).toHaveLength(1);
  });

  it("cuts a long run id to 119 characters and a long reason to 1500", () => {
    const long = buildReviewRequest(primary, "答", `review-${"x".repeat(121)}`);
    const retry = buildReviewRetryRequest(long, new Error("因".repeat(1600)));
    expect(retry.runId).toBe(`review-${"x".repeat(112)}-repair-1`);
    expect(retry.userContent).toContain(`原因：${"因".repeat(1500)}\n\n`);
    expect(buildReviewRetryRequest(long, {}).userContent).toContain("原因：上次复核结果未通过结构校验\n\n");
  });
});

describe("usage total of attempts", () => {
  it.each([
    ["no total yet", null, usage(1, 2, 0.1), usage(1, 2, 0.1)],
    ["an attempt without usage", usage(1, 2, 0.1), null, usage(1, 2, 0.1)],
    ["both calculated", usage(1, 2, 0.25), usage(3, 4, 0.5), usage(4, 6, 0.75)],
    ["one unverified", usage(1, 2, 0.25), usage(3, 4, 0.5, "pricing_unverified"), usage(4, 6, null)],
    ["one calculated without a cost", usage(1, 2, 0.25), usage(3, 4, null, "calculated"), usage(4, 6, null)],
  ])("%s", (_label, total, attempt, expected) => {
    expect(addAttemptUsage(total, attempt)).toEqual(expected);
  });
});

describe("requiresIndependentReview", () => {
  it.each([
    ["outside the ordinary product", false, "immediate-learning", "考试", true, false],
    ["a safety signal", true, "open-analysis", "随便聊聊", true, true],
    ["immediate learning", true, "immediate-learning", "讲讲", false, true],
    ["stage review", true, "stage-review", "总结", false, true],
    ["a topic word in an open analysis", true, "open-analysis", "下周考试怎么准备", false, true],
    ["no topic, signal or reviewed skill", true, "open-analysis", "帮我看看这段话", false, false],
  ] as const)("%s", (_label, ordinary, skillId, userContent, safety, expected) => {
    expect(requiresIndependentReview(ordinary, testPlan({ skillId, userContent }), safety)).toBe(expected);
  });
});
