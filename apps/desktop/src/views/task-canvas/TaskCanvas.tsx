// The task view's central column: the header with the task's status and the
// growth companion, the scrolling area's blocks in their fixed order, and the
// composer region below it.
import "./TaskCanvas.css";
import type { Ref } from "react";
import type { ConversationMessageRecord, ScheduledTaskRecord, TaskGoal, TaskRecord } from "@quorvellin/contracts";
import type { ExpertProfile } from "@quorvellin/skills";
import type { CompanionStatus } from "../../rules/settings/appearanceExperience";
import type { GeneratedImage } from "../../store/mediaState";
import type { RunStatus } from "../../store/controllerState";
import { BranchBar } from "../conversationBranches/ConversationBranches";
import { GrowthCompanion } from "../appearance/GrowthCompanion";
import { expertIcon } from "../appearance/expertIcon";
import { ComposerRegion } from "../composer/ComposerRegion";
import type { ComposerRegionProps } from "../composer/ComposerRegion";
import { LiveRunResponse } from "../live-response/LiveRunResponse";
import type { LiveRunResponseProps } from "../live-response/LiveRunResponse";
import { RecoveryCenter } from "../recovery/RecoveryCenter";
import type { RecoveryCenterProps } from "../recovery/RecoveryCenter";
import { TaskResultSection } from "../task-result/TaskResultSection";
import type { TaskResultSectionProps } from "../task-result/TaskResultSection";
import type { ChosenExpert, DueReminderAnswer } from "./canvasBlocks";
import {
  DueReminder,
  ExpertIntroduction,
  GeneratedImageMessage,
  MissingTaskNotice,
  TaskGoalCard,
  WelcomeWorkbench,
} from "./canvasBlocks";
import { PersistedMessages } from "./PersistedMessages";

export type TaskSelectionKind = "explicit" | "missing" | "default" | "empty";

export interface TaskCanvasProps {
  currentStudent: { id: string; displayName: string; grade: string } | undefined;
  selectedTask: Pick<TaskRecord, "id" | "title" | "status" | "goal"> | undefined;
  /** The selected task's status label. */
  taskStatusLabel: string;
  taskSelection: { kind: TaskSelectionKind };
  freshTask: boolean;
  runStatus: RunStatus;
  approvalPending: boolean;
  /** The companion card: present when it is enabled and its expert exists. */
  companion: { expert: ExpertProfile; status: CompanionStatus } | null;
  recoverableRuns: RecoveryCenterProps["records"];
  tasks: RecoveryCenterProps["tasks"];
  students: RecoveryCenterProps["students"];
  dueScheduledReminder: { key: string; candidate: { task: ScheduledTaskRecord } } | null;
  chosenExpert: ChosenExpert | null;
  chosenExpertScenarios: readonly { label: string; prompt: string }[];
  activeBranch: { label: string } | undefined;
  visibleTaskMessages: readonly ConversationMessageRecord[];
  legacyMessages: readonly ConversationMessageRecord[];
  secondChildConfirmation: boolean;
  familyTaskState: { label: string; tone: string } | null;
  goalConfirmationTaskId: string | null;
  generatedImage: GeneratedImage | null;
  /** Present when the shown artifact, its presentation and its answer document all exist. */
  resultSection: TaskResultSectionProps | null;
  liveResponse: LiveRunResponseProps;
  composer: ComposerRegionProps;
  /** The scrolling area, kept by the controller to scroll it when a run starts. */
  scrollRef: Ref<HTMLDivElement>;
  continueWithExpert(expert: ExpertProfile): void;
  hideCompanion(): void;
  resumeRun: RecoveryCenterProps["onContinue"];
  dismissRecoverableRun: RecoveryCenterProps["onDismiss"];
  startDueScheduledTask(): void;
  resolveDueScheduledTask(answer: DueReminderAnswer): void;
  setChosenTaskId(taskId: string | null): void;
  setChosenExpertId(expertId: string | null): void;
  setComposerText(text: string): void;
  focusComposer(): void;
  startStarterScenario(prompt: string): void;
  activateBranch(branchId?: string): void;
  branchFromMessage(messageId: string): void;
  adjustTaskGoal(): void;
  confirmTaskGoal(): void;
}

function TaskHeader(props: TaskCanvasProps) {
  const { currentStudent: student, selectedTask: task, companion } = props;
  return (
    <div className="task-header">
      <div>
        <div className="task-meta">
          <span>{student?.displayName ?? ""}</span>
          <span>{student?.grade ?? ""}</span>
          <span className={`status status-${task?.status ?? "draft"}`}>{task === undefined ? "无任务" : props.taskStatusLabel}</span>
        </div>
        <h1>{task?.title ?? "与澄栎持续对话"}</h1>
      </div>
      {companion !== null && (
        <GrowthCompanion
          expert={companion.expert}
          icon={expertIcon(companion.expert.icon)}
          status={companion.status}
          onContinue={() => props.continueWithExpert(companion.expert)}
          onHide={props.hideCompanion}
        />
      )}
    </div>
  );
}

/** Which opening block the scrolling area shows, if any. */
export function openingBlock(
  props: Pick<TaskCanvasProps, "chosenExpert" | "visibleTaskMessages" | "resultSection" | "runStatus" | "taskSelection">,
): "expert" | "welcome" | "none" {
  if (props.visibleTaskMessages.length > 0 || props.resultSection !== null || props.runStatus !== "idle") return "none";
  if (props.chosenExpert !== null) return "expert";
  return props.taskSelection.kind === "missing" ? "none" : "welcome";
}

export function TaskCanvas(props: TaskCanvasProps) {
  const { selectedTask: task, dueScheduledReminder: due, currentStudent } = props;
  const opening = openingBlock(props);
  const branchable = props.runStatus !== "running" && !props.approvalPending;
  const image = props.generatedImage;
  const goal: TaskGoal | undefined = task?.goal;
  return (
    <main className="task-canvas">
      <TaskHeader {...props} />
      <div className="task-scroll" ref={props.scrollRef}>
        <RecoveryCenter
          records={props.recoverableRuns}
          tasks={props.tasks}
          students={props.students}
          busy={props.runStatus === "running"}
          onContinue={props.resumeRun}
          onDismiss={props.dismissRecoverableRun}
        />
        {due !== null && due.candidate.task.studentId === currentStudent?.id && (
          <DueReminder task={due.candidate.task} onStart={props.startDueScheduledTask} onResolve={props.resolveDueScheduledTask} />
        )}
        {!props.freshTask && props.taskSelection.kind === "missing" && (
          <MissingTaskNotice onReturn={() => props.setChosenTaskId(null)} />
        )}
        {opening === "expert" && props.chosenExpert !== null && (
          <ExpertIntroduction
            expert={props.chosenExpert}
            scenarios={props.chosenExpertScenarios}
            onRestoreAutomatic={() => {
              props.setChosenExpertId(null);
              props.setComposerText("");
            }}
            onScenario={(prompt) => {
              props.setComposerText(prompt);
              props.focusComposer();
            }}
          />
        )}
        {opening === "welcome" && <WelcomeWorkbench onDescribe={props.focusComposer} onStarter={props.startStarterScenario} />}
        {props.activeBranch !== undefined && <BranchBar label={props.activeBranch.label} onShowMainLine={() => props.activateBranch()} />}
        <PersistedMessages
          messages={props.visibleTaskMessages}
          withTaskExtras
          branchable={branchable}
          onBranch={props.branchFromMessage}
        />
        {props.legacyMessages.length > 0 && (
          <details className="legacy-conversation" open={props.secondChildConfirmation}>
            <summary>早期对话（{props.legacyMessages.length}）</summary>
            <p>这些内容来自旧版本或不属于某一项任务，因此不会混入当前任务。</p>
            <PersistedMessages messages={props.legacyMessages} withTaskExtras={false} branchable={false} onBranch={props.branchFromMessage} />
          </details>
        )}
        {task !== undefined && goal?.requiresConfirmation === true && props.familyTaskState !== null && (
          <TaskGoalCard
            goal={goal}
            state={props.familyTaskState}
            awaitingConfirmation={props.goalConfirmationTaskId === task.id}
            onAdjust={props.adjustTaskGoal}
            onConfirm={props.confirmTaskGoal}
          />
        )}
        {image !== null && task !== undefined && image.studentId === currentStudent?.id && image.taskId === task.id && (
          <GeneratedImageMessage image={image} />
        )}
        {props.resultSection !== null && <TaskResultSection {...props.resultSection} />}
        <LiveRunResponse {...props.liveResponse} />
      </div>
      <ComposerRegion {...props.composer} />
    </main>
  );
}

