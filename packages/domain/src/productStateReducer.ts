// The one function through which the product state changes. Every action
// checks its input first and either answers a new state or throws; the state
// it was given is never changed.
import {
  conversationBranchSchema,
  conversationMessageRecordSchema,
  conversationRecordSchema,
  installedSkillRecordSchema,
  memoryObservationRecordSchema,
  parse,
  scheduledTaskRecordSchema,
  stageReviewRecordSchema,
  taskRecordSchema,
  workspaceRecordSchema,
} from "@quorvellin/contracts";
import type { ArtifactRecord, ConversationRecord, TaskRecord } from "@quorvellin/contracts";
import { activeBranchMessages } from "./conversationBranches";
import type { ProductStateAction } from "./productStateActions";
import type { ProductState } from "./productState";
import { validateProductSnapshot } from "./validateProductSnapshot";

function fail(message: string): never {
  throw new Error(message);
}

function checkStudent(state: ProductState, studentId: string): void {
  if (!state.workspace.students.some((student) => student.id === studentId)) {
    fail(`Unknown student scope: ${studentId}`);
  }
}

function checkRecordScope(state: ProductState, record: { workspaceId: string; studentId: string }): void {
  if (record.workspaceId !== state.workspace.id) fail("Workspace scope is invalid");
  checkStudent(state, record.studentId);
}

function checkWorkspaceScope(state: ProductState, record: { workspaceId: string; studentId?: string }): void {
  if (record.workspaceId !== state.workspace.id) fail("Workspace scope is invalid");
  if (record.studentId !== undefined) checkStudent(state, record.studentId);
}

function replaceAt<T>(list: readonly T[], index: number, item: T): T[] {
  return list.map((existing, position) => (position === index ? item : existing));
}

function findTask(state: ProductState, taskId: string): number {
  const index = state.tasks.findIndex((task) => task.id === taskId);
  return index < 0 ? fail("Task does not exist") : index;
}

function findConversation(state: ProductState, conversationId: string): number {
  const index = state.conversations.findIndex((conversation) => conversation.id === conversationId);
  return index < 0 ? fail("Conversation does not exist") : index;
}

function trimmedId(value: unknown): string | undefined {
  return typeof value === "string" ? value.trim() : undefined;
}

function idOf(record: object): unknown {
  return (record as { id?: unknown }).id;
}

function isGiven(value: unknown): boolean {
  if (value === undefined || value === null) return false;
  return typeof value !== "string" || value.trim() !== "";
}

function finished(task: TaskRecord): boolean {
  return task.status === "completed" || task.status === "failed" || task.status === "cancelled";
}

/** The archived and restored tasks, after the scope checks both actions share. */
function tasksForArchive(state: ProductState, studentId: string, taskIds: readonly string[]): TaskRecord[] {
  const unique = [...new Set(taskIds)];
  const tasks = unique.map((taskId) => state.tasks[findTask(state, taskId)] as TaskRecord);
  if (tasks.some((task) => task.studentId !== studentId)) fail("Task archive scope is invalid");
  return tasks;
}

function updateTasks(state: ProductState, changed: readonly TaskRecord[], change: (task: TaskRecord) => object): ProductState {
  const ids = new Set(changed.map((task) => task.id));
  return {
    ...state,
    tasks: state.tasks.map((task) => (ids.has(task.id) ? parse(taskRecordSchema, change(task)) : task)),
  };
}

function decideArtifact(
  state: ProductState,
  artifactId: string,
  occurredAt: string,
  artifactStatus: ArtifactRecord["status"],
  taskStatus: TaskRecord["status"],
): ProductState {
  const artifactIndex = state.artifacts.findIndex((artifact) => artifact.id === artifactId);
  const artifact = state.artifacts[artifactIndex] ?? fail(`Unknown artifact: ${artifactId}`);
  const taskIndex = state.tasks.findIndex((task) => task.id === artifact.taskId);
  const task = state.tasks[taskIndex];
  if (task === undefined || task.studentId !== artifact.studentId) {
    fail("Artifact and task student scopes do not match");
  }
  return {
    ...state,
    artifacts: replaceAt(state.artifacts, artifactIndex, { ...artifact, status: artifactStatus }),
    tasks: replaceAt(state.tasks, taskIndex, { ...task, status: taskStatus, updatedAt: occurredAt }),
  };
}

function branchConversation(state: ProductState, conversationId: string, incoming: object): ProductState {
  const branch = parse(conversationBranchSchema, incoming);
  const index = findConversation(state, conversationId);
  const conversation = state.conversations[index] as ConversationRecord;
  checkRecordScope(state, conversation);
  const branches = conversation.branches ?? [];
  if (branches.some((existing) => existing.id === branch.id)) fail("Conversation branch id already exists");
  if (branch.parentBranchId !== conversation.activeBranchId) {
    fail("Conversation branch must fork from the active branch");
  }
  if (!activeBranchMessages(state, conversationId).some((message) => message.id === branch.forkedAtMessageId)) {
    fail("Conversation checkpoint is outside the active branch");
  }
  const branched = parse(conversationRecordSchema, {
    ...conversation,
    branches: [...branches, branch],
    activeBranchId: branch.id,
    updatedAt: branch.createdAt,
    scrollAnchorMessageId: branch.forkedAtMessageId,
  });
  return { ...state, conversations: replaceAt(state.conversations, index, branched) };
}

function appendMessage(state: ProductState, incoming: object): ProductState {
  let message = parse(conversationMessageRecordSchema, incoming);
  checkRecordScope(state, message);
  const index = state.conversations.findIndex((conversation) => conversation.id === message.conversationId);
  const conversation = state.conversations[index];
  if (conversation === undefined || conversation.studentId !== message.studentId) {
    fail("Message conversation scope is invalid");
  }
  if (message.agentBranchId === undefined && conversation.activeBranchId !== undefined) {
    message = parse(conversationMessageRecordSchema, { ...message, agentBranchId: conversation.activeBranchId });
  }
  const branchId = message.agentBranchId;
  if (branchId !== undefined && !(conversation.branches ?? []).some((branch) => branch.id === branchId)) {
    fail("Message conversation branch is invalid");
  }
  // A message citing a task outside its scope makes the state one no save or load accepts.
  const { taskId } = message;
  const cited = (task: TaskRecord) =>
    task.id === taskId && task.workspaceId === message.workspaceId && task.studentId === message.studentId;
  if (taskId !== undefined && !state.tasks.some(cited)) fail("Message task scope is invalid");
  if (state.messages.some((existing) => existing.id === message.id)) fail("Message id already exists");
  const touched = { ...conversation, updatedAt: message.createdAt, lastMessageAt: message.createdAt };
  return {
    ...state,
    messages: [...state.messages, message],
    conversations: replaceAt(state.conversations, index, touched),
  };
}

function addStudent(state: ProductState, student: object, incomingConversation: object): ProductState {
  const conversation = parse(conversationRecordSchema, incomingConversation);
  const studentId = trimmedId(idOf(student));
  if (studentId !== undefined && state.workspace.students.some((existing) => existing.id === studentId)) {
    fail("Student id already exists");
  }
  if (state.conversations.some((existing) => existing.id === conversation.id)) fail("Conversation id already exists");
  if (conversation.workspaceId !== state.workspace.id || conversation.studentId !== studentId) {
    fail("Student conversation scope is invalid");
  }
  const workspace = parse(workspaceRecordSchema, {
    ...state.workspace,
    students: [...state.workspace.students, student],
    currentStudentId: idOf(student),
  });
  return { ...state, workspace, conversations: [...state.conversations, conversation] };
}

export function productStateReducer(state: ProductState, action: ProductStateAction): ProductState {
  switch (action.type) {
    case "stateLoaded":
      return validateProductSnapshot(action.state);

    case "studentSwitched":
      checkStudent(state, action.studentId);
      return { ...state, workspace: { ...state.workspace, currentStudentId: action.studentId } };

    case "studentAdded":
      return addStudent(state, action.student, action.conversation);

    case "studentProfileChanged": {
      checkStudent(state, action.studentId);
      const students = state.workspace.students.map((student) =>
        student.id === action.studentId ? { ...student, displayName: action.displayName, grade: action.grade } : student,
      );
      return { ...state, workspace: parse(workspaceRecordSchema, { ...state.workspace, students }) };
    }

    case "taskCreated": {
      const task = parse(taskRecordSchema, action.task);
      checkRecordScope(state, task);
      if (state.tasks.some((existing) => existing.id === task.id)) fail("Task id already exists");
      return { ...state, tasks: [task, ...state.tasks] };
    }

    case "taskStatusChanged": {
      const index = findTask(state, action.taskId);
      const task = state.tasks[index] as TaskRecord;
      return {
        ...state,
        tasks: replaceAt(state.tasks, index, { ...task, status: action.status, updatedAt: action.occurredAt }),
      };
    }

    case "tasksArchived": {
      checkStudent(state, action.studentId);
      if (action.taskIds.length === 0) return state;
      const tasks = tasksForArchive(state, action.studentId, action.taskIds);
      if (!tasks.every(finished)) fail("Only finished tasks can be archived");
      return updateTasks(state, tasks, (task) => ({ ...task, archivedAt: action.occurredAt, updatedAt: action.occurredAt }));
    }

    case "tasksRestored": {
      checkStudent(state, action.studentId);
      if (action.taskIds.length === 0) return state;
      const tasks = tasksForArchive(state, action.studentId, action.taskIds);
      return updateTasks(state, tasks, ({ archivedAt: _archivedAt, ...task }) => ({ ...task, updatedAt: action.occurredAt }));
    }

    case "taskExperienceChanged": {
      const index = findTask(state, action.taskId);
      const changed: Record<string, unknown> = { ...state.tasks[index], updatedAt: action.occurredAt };
      if (isGiven(action.goal)) changed.goal = action.goal;
      if (isGiven(action.outcomeSummary)) changed.outcomeSummary = action.outcomeSummary;
      if (isGiven(action.completedAt)) changed.completedAt = action.completedAt;
      return { ...state, tasks: replaceAt(state.tasks, index, parse(taskRecordSchema, changed)) };
    }

    case "messageAppended":
      return appendMessage(state, action.message);

    case "conversationBranched":
      return branchConversation(state, action.conversationId, action.branch);

    case "conversationBranchActivated": {
      const index = findConversation(state, action.conversationId);
      const conversation = state.conversations[index] as ConversationRecord;
      checkRecordScope(state, conversation);
      const { branchId } = action;
      if (branchId !== undefined && !(conversation.branches ?? []).some((branch) => branch.id === branchId)) {
        fail("Conversation branch does not exist");
      }
      const { activeBranchId: _previous, ...rest } = conversation;
      const activated = parse(conversationRecordSchema, {
        ...rest,
        ...(branchId === undefined ? {} : { activeBranchId: branchId }),
        updatedAt: new Date().toISOString(),
      });
      return { ...state, conversations: replaceAt(state.conversations, index, activated) };
    }

    case "memoryObservationUpserted": {
      const observation = parse(memoryObservationRecordSchema, action.observation);
      checkRecordScope(state, observation);
      const others = state.memoryObservations.filter((existing) => existing.id !== observation.id);
      return { ...state, memoryObservations: [...others, observation] };
    }

    case "memoryObservationRemoved": {
      if (!state.memoryObservations.some((observation) => observation.id === action.observationId)) {
        fail("Memory observation does not exist");
      }
      return {
        ...state,
        memoryObservations: state.memoryObservations.filter((observation) => observation.id !== action.observationId),
      };
    }

    case "stageReviewAdded": {
      const review = parse(stageReviewRecordSchema, action.review);
      checkRecordScope(state, review);
      if (state.stageReviews.some((existing) => existing.id === review.id)) fail("Stage review id already exists");
      return { ...state, stageReviews: [...state.stageReviews, review] };
    }

    case "scheduledTaskUpserted": {
      const scheduledTask = parse(scheduledTaskRecordSchema, action.scheduledTask);
      checkRecordScope(state, scheduledTask);
      const others = state.scheduledTasks.filter((existing) => existing.id !== scheduledTask.id);
      return { ...state, scheduledTasks: [...others, scheduledTask] };
    }

    case "installedSkillUpserted": {
      const skill = parse(installedSkillRecordSchema, action.installedSkill);
      checkWorkspaceScope(state, skill);
      const others = state.installedSkills.filter((existing) => existing.id !== skill.id);
      return { ...state, installedSkills: [...others, skill] };
    }

    case "installedSkillRemoved": {
      if (!state.installedSkills.some((skill) => skill.id === action.installedSkillId)) {
        fail("Installed Skill does not exist");
      }
      return {
        ...state,
        installedSkills: state.installedSkills.filter((skill) => skill.id !== action.installedSkillId),
      };
    }

    case "installedSkillStatusChanged": {
      const index = state.installedSkills.findIndex((skill) => skill.id === action.installedSkillId);
      const skill = state.installedSkills[index] ?? fail("Installed Skill does not exist");
      const changed = parse(installedSkillRecordSchema, { ...skill, status: action.status, updatedAt: action.occurredAt });
      return { ...state, installedSkills: replaceAt(state.installedSkills, index, changed) };
    }

    case "artifactAccepted":
      return decideArtifact(state, action.artifactId, action.occurredAt, "accepted", "completed");

    case "artifactReverted":
      return decideArtifact(state, action.artifactId, action.occurredAt, "proposed", "awaiting_confirmation");

    default:
      return fail(`Unknown product state action: ${String((action as { type?: unknown }).type)}`);
  }
}
