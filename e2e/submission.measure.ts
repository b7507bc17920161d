// Submitting a request on a family state of 10,000 messages, from send to
// the prepared run, with a planner that answers at once, against the part
// of that work no submission can skip: the student context attached to the
// same plan and the model request built from it. Prints medians and the
// ratio as figures: a few milliseconds in all, too little for a goal.
import { attachStudentContext, buildModelRequest } from "@quorvellin/harness";
import { applyCapabilityRoute, fallbackTaskPlan, officialSkills } from "@quorvellin/skills";
import { it } from "vitest";
import { submitPrompt } from "../apps/desktop/src/controller/requests/submission";
import { platformModelConnection } from "../apps/desktop/src/model/platform";
import { initialRequestSlice } from "../apps/desktop/src/store/controllerState";
import { patchSlice, setSlice } from "../apps/desktop/src/store/store";
import { controllerFixture, plannerJson } from "../apps/desktop/test/controller/controllerFixture";

const messageCount = 10_000;
const rounds = 31;
const prompt = "帮我讲讲二次函数的顶点式怎么用";

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

it("measures submitting on a large state", { timeout: 600_000 }, async () => {
  const answer = plannerJson();
  const fixture = controllerFixture({ planner: () => answer });
  const { context } = fixture;
  const base = context.store.getState().product;
  const conversation = base.conversations[0]!;
  const taskId = "task-bench";
  const start = Date.parse("2025-01-01T00:00:00.000Z");
  const messages = Array.from({ length: messageCount }, (_, n) => ({
    id: `message-bench-${n}`,
    conversationId: conversation.id,
    workspaceId: conversation.workspaceId,
    studentId: conversation.studentId,
    role: n % 2 === 0 ? ("user" as const) : ("assistant" as const),
    kind: "message" as const,
    content: `第 ${n} 条：函数的单调性描述了自变量增大时函数值的变化趋势。`.repeat(4),
    sourceIds: [],
    ...(n % 3 === 0 ? { taskId } : {}),
    createdAt: new Date(start + n * 60_000).toISOString(),
  }));
  const stamp = new Date(start).toISOString();
  const task = {
    id: taskId,
    workspaceId: base.workspace.id,
    studentId: conversation.studentId,
    title: "二次函数",
    status: "running" as const,
    skillId: "immediate-learning",
    createdAt: stamp,
    updatedAt: stamp,
  };
  const large = { ...base, messages, tasks: [task] };

  const submitTimes: number[] = [];
  for (let round = 0; round < rounds; round += 1) {
    setSlice(context.store, "product", large);
    setSlice(context.store, "runStatus", "idle");
    setSlice(context.store, "request", initialRequestSlice());
    const began = performance.now();
    await submitPrompt(context, prompt);
    submitTimes.push(performance.now() - began);
    if (context.store.getState().request.preparedRun.plan === null) throw new Error("no prepared run");
  }

  const { workspace } = large;
  const route = fallbackTaskPlan({ prompt, attachments: [], recentConversation: [] }).capabilityRoute;
  const skill = officialSkills.find((entry) => entry.manifest.id === "immediate-learning")!;
  const note = { id: "note-run-bench", displayName: "本次任务文字", kind: "note" as const, immutable: true as const, contentRef: "note-run-bench" };
  const plan = applyCapabilityRoute(
    skill.createPlan("run-bench", { workspaceId: workspace.id, studentId: workspace.currentStudentId }, {
      subject: "数学",
      knowledgePoint: "二次函数",
      learnerQuestion: prompt,
      preferredMethod: "auto",
      evidence: [note],
      evidenceFragments: [],
    }),
    route,
  );
  const baseTimes: number[] = [];
  for (let round = 0; round < rounds; round += 1) {
    const began = performance.now();
    const enriched = attachStudentContext(plan, {
      workspaceId: workspace.id,
      studentId: workspace.currentStudentId,
      taskId,
      messages,
      memoryObservations: [],
      stageReviews: [],
      scheduledTasks: [],
    });
    buildModelRequest(enriched, platformModelConnection, 0.2);
    baseTimes.push(performance.now() - began);
  }
  patchSlice(context.store, "request", initialRequestSlice());

  const submit = median(submitTimes);
  const baseline = median(baseTimes);
  console.log(
    [
      `state: ${messageCount} messages`,
      `submitPrompt send → prepared run: median ${submit.toFixed(2)} ms`,
      `attachStudentContext + buildModelRequest: median ${baseline.toFixed(2)} ms`,
      `ratio ${(submit / baseline).toFixed(2)}×`,
    ].join("\n"),
  );
});
