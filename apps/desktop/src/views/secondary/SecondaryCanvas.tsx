// The main area when the task view is not shown: one header and the body of
// the view the sidebar chose.
import "./SecondaryCanvas.css";
import { Suspense } from "react";
import { FolderOpen } from "lucide-react";
import type { AppController } from "../../controller/useAppController";
import type { PrimaryView } from "../../store/controllerState";
import { lazyView } from "../../ui/lazyView";
import { ExpertCenterView } from "../experts/ExpertCenterView";
import { LearningLibraryView } from "../library/LearningLibraryView";
import { ScheduledTaskView } from "./ScheduledTaskView";
import { TaskHistoryView } from "./TaskHistoryView";

// The dashboard and the vocabulary notebook load as their own chunks when first opened.
const LearningDashboard = lazyView(async () => (await import("../dashboard/LearningDashboard")).LearningDashboard);
const VocabularyMemoryView = lazyView(
  async () => (await import("../vocabulary/VocabularyMemoryView")).VocabularyMemoryView,
);

export type SecondaryView = Exclude<PrimaryView, "task">;

export const secondaryViewTitles: Record<SecondaryView, string> = {
  scheduled: "计划与提醒",
  history: "学习任务",
  skills: "专家中心",
  vocabulary: "英语词汇记忆",
  dashboard: "成长记录",
  workspace: "资料库",
};

function canvasClass(view: SecondaryView): string {
  if (view === "dashboard") return "secondary-canvas dashboard-canvas";
  if (view === "skills") return "secondary-canvas expert-canvas";
  return "secondary-canvas";
}

function Body({ view, controller: c }: { view: SecondaryView; controller: AppController }) {
  const student = c.currentStudent;
  const studentId = c.productState.workspace.currentStudentId;
  switch (view) {
    case "scheduled":
      return (
        <ScheduledTaskView
          scheduledTasks={c.productState.scheduledTasks}
          studentId={studentId}
          onScheduleInConversation={c.prefillScheduleRequest}
        />
      );
    case "history":
      return (
        <TaskHistoryView
          lists={c.historyLists}
          artifacts={c.productState.artifacts}
          messages={c.productState.messages}
          filter={c.taskFilter}
          onFilterChange={c.setTaskFilter}
          onOpenTask={c.openTask}
          onArchiveFinished={c.archiveFinishedTasks}
          onRestoreArchived={c.restoreArchivedTasks}
          onStartNewTask={() => c.startFreshTask()}
        />
      );
    case "skills":
      return (
        <ExpertCenterView
          tab={c.expertCenterTab}
          category={c.expertCategory}
          query={c.expertQuery}
          savedExpertIds={c.savedExpertIds}
          matchingExperts={c.matchingExperts}
          chosenExpertId={c.activeExpertId}
          capabilities={c.listedCapabilities}
          installedSkills={c.installedSkillsInScope}
          supportComponent={c.supportComponent}
          supportComponentState={c.supportComponentStatus}
          supportComponentError={c.supportComponentError}
          onTabChange={c.setExpertCenterTab}
          onCategoryChange={c.setExpertCategory}
          onQueryChange={c.setExpertQuery}
          onShowAllExperts={c.showAllExperts}
          onToggleSavedExpert={c.toggleSavedExpert}
          onContinueWithExpert={c.askExpert}
          onStartTaskWithText={c.startTaskWithText}
          onUseSkill={c.useSkill}
          onUseInstalledSkill={c.prefillSkillRequest}
        />
      );
    case "vocabulary":
      return (
        <VocabularyMemoryView
          workspaceId={c.productState.workspace.id}
          studentId={studentId}
          studentName={student?.displayName ?? ""}
          desktopRuntime={c.desktopShell}
          services={c.vocabularyServices}
        />
      );
    case "dashboard":
      return (
        <LearningDashboard
          student={student ?? { id: studentId, displayName: "" }}
          tasks={c.historyLists.studentTasks}
          {...c.studentRecords}
          onOpenTask={c.openTask}
          onStartTask={() => c.startFreshTask()}
        />
      );
    case "workspace":
      return (
        <LearningLibraryView
          location={c.workspaceLocation}
          summaries={c.directorySummaries}
          status={c.directoryStatus}
          error={c.directoryMessage}
          onConfigure={c.openWorkspaceSetup}
          onOpenRoot={c.openWorkspaceRoot}
          onOpenDirectory={c.openStudentDirectory}
          onRefresh={() => c.refreshWorkspaceStatus(true)}
        />
      );
  }
}

/** Drawn only for the secondary views; the task view is the task canvas. */
export function SecondaryCanvas({ view, controller: c }: { view: PrimaryView; controller: AppController }) {
  if (view === "task") return null;
  const student = c.currentStudent;
  return (
    <section className={canvasClass(view)}>
      <header className="secondary-canvas-header">
        <div>
          <p className="eyebrow">{student === undefined ? "" : `${student.displayName} · ${student.grade}`}</p>
          <h1>{secondaryViewTitles[view]}</h1>
        </div>
        {view === "workspace" && (
          <button type="button" className="secondary-button" onClick={c.openWorkspaceRoot}>
            <FolderOpen size={16} />
            打开本地资料
          </button>
        )}
      </header>
      <div className="secondary-canvas-body">
        <Suspense fallback={null}>
          <Body view={view} controller={c} />
        </Suspense>
      </div>
    </section>
  );
}
