// The product state the front end starts from, before anything is loaded.
import { artifactRecordSchema, parse, taskRecordSchema, workspaceRecordSchema } from "@quorvellin/contracts";
import { defaultPrimaryConversation } from "./conversationBranches";
import type { ProductState } from "./productState";

function stateOf(workspaceInput: unknown, tasks: unknown[] = [], artifacts: unknown[] = []): ProductState {
  const workspace = parse(workspaceRecordSchema, workspaceInput);
  return {
    workspace,
    tasks: tasks.map((task) => parse(taskRecordSchema, task)),
    artifacts: artifacts.map((artifact) => parse(artifactRecordSchema, artifact)),
    conversations: workspace.students.map((student) => defaultPrimaryConversation(workspace, student.id)),
    messages: [],
    memoryObservations: [],
    stageReviews: [],
    scheduledTasks: [],
    installedSkills: [],
  };
}

/** A new installation: one workspace with one student and its conversation. */
export function createInitialLocalState(createdAt: string = new Date().toISOString()): ProductState {
  return stateOf({
    id: "workspace-local",
    name: "家庭学习空间",
    students: [{ id: "student-local", displayName: "孩子1", grade: "高中" }],
    currentStudentId: "student-local",
    createdAt,
  });
}

const demoTime = "2026-07-14T08:00:00.000Z";
const demoEvidence = "evidence-math-exam-12";

const demoExplanation = {
  knowledgePoint: "函数单调性",
  sourceIds: [demoEvidence],
  confirmedFacts: ["第12题要求判断 f(x)=x²-2x 在区间 [1,+∞) 上的单调性"],
  observations: ["作答时直接代入了两个点的函数值比较大小"],
  hypotheses: ["可能把“取两个具体点比较”当成了单调性的证明"],
  explanation: {
    method: "worked-example",
    content: "单调性说的是区间内任意两点的大小关系：任取 x₁<x₂，比较 f(x₁) 与 f(x₂)。用作差法化简后判断符号即可得出结论。",
  },
  selfCheck: [
    { prompt: "为什么只比较两个具体点不能证明函数递增？", expectedKeyPoints: ["必须对区间内任意两点成立"] },
    { prompt: "用作差法证明 f(x)=x²-2x 在 [1,+∞) 上递增。", expectedKeyPoints: ["任取 x₁<x₂", "作差并判断符号"] },
  ],
  proposedRecord: "理解了单调性定义中“任意两点”的含义，能用作差法完成证明。",
};

/** The sample state shown in any product mode other than the ordinary one. */
export function createDemoState(): ProductState {
  const workspace = {
    id: "workspace-demo",
    name: "林家学习空间",
    students: [
      { id: "student-demo-lin-xiao", displayName: "林晓", grade: "高二" },
      { id: "student-demo-lin-yue", displayName: "林悦", grade: "高一" },
    ],
    currentStudentId: "student-demo-lin-xiao",
    createdAt: demoTime,
  };
  const tasks = [
    {
      id: "task-math-monotonicity",
      workspaceId: "workspace-demo",
      studentId: "student-demo-lin-xiao",
      title: "换一种方式讲懂函数单调性",
      status: "awaiting_confirmation",
      skillId: "immediate-learning",
      goal: {
        summary: "结合月考第12题，讲懂函数单调性的定义与证明方法",
        deliverables: ["单调性讲解", "两道自测题"],
        completionCriteria: ["能说出定义中“任意两点”的含义", "能独立完成作差法证明"],
        sourceSummary: "数学月考试卷第12题",
        requiresConfirmation: true,
      },
      outcomeSummary: "已完成讲解与自测题，等待家长确认保存。",
      completedAt: "2026-07-14T08:12:00.000Z",
      createdAt: demoTime,
      updatedAt: demoTime,
    },
    {
      id: "task-english-reading",
      workspaceId: "workspace-demo",
      studentId: "student-demo-lin-yue",
      title: "整理本周英语阅读计划",
      status: "draft",
      skillId: "document-organization",
      goal: {
        summary: "把本周的英语阅读材料整理成每日计划",
        deliverables: ["每日阅读清单", "生词整理表"],
        completionCriteria: ["每天的篇目与时长清楚", "生词有出处"],
        sourceSummary: "本周英语阅读材料",
        requiresConfirmation: true,
      },
      createdAt: demoTime,
      updatedAt: demoTime,
    },
  ];
  const artifacts = [
    {
      id: "artifact-math-explanation",
      workspaceId: "workspace-demo",
      studentId: "student-demo-lin-xiao",
      taskId: "task-math-monotonicity",
      title: "函数单调性讲解与自测",
      status: "proposed",
      version: 1,
      createdAt: demoTime,
      content: {
        format: "json",
        body: JSON.stringify(demoExplanation),
        sourceIds: [demoEvidence],
        generatedBy: {
          skillId: "immediate-learning",
          skillVersion: "1.0.0",
          outputContractName: "immediate-learning-output-v1",
        },
        generatedAt: demoTime,
      },
    },
  ];
  return stateOf(workspace, tasks, artifacts);
}

/** The state the front end starts with in this build's product mode. */
export function initialProductState(ordinaryMode: boolean): ProductState {
  return ordinaryMode ? createInitialLocalState() : createDemoState();
}
