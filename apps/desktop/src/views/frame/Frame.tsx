// The frame: the controller's state drawn with its top bar, sidebar,
// central canvas and, on the task view, the impact panel.
import "./Frame.css";
import { Suspense } from "react";
import { GraduationCap, PanelRight, Palette, Plus, Search, Settings, Upload } from "lucide-react";
import { appearanceAttributes } from "../../rules/settings/appearanceExperience";
import type { AppController } from "../../controller/useAppController";
import { IconButton } from "../../ui/IconButton";
import { LearningContainerSidebar } from "../sidebar/LearningContainerSidebar";
import { ImpactPanel } from "../impactPanel/ImpactPanel";
import { ConsentDialog } from "../conversation/ConsentDialog";
import { TaskView } from "./TaskView";
import { expertIcon } from "../appearance/expertIcon";
import { expertProfileList } from "@quorvellin/skills";
import { lazyView } from "../../ui/lazyView";
import { ProductDialogs, ProductNotices } from "./ProductDialogs";
import { skillName } from "./skillName";

// The first frame is the task view: the other views and the dialogs opened
// from the top bar load when first shown.
const SecondaryCanvas = lazyView(async () => (await import("../secondary/SecondaryCanvas")).SecondaryCanvas);
const GlobalSearchDialog = lazyView(async () => (await import("../globalSearch/GlobalSearchDialog")).GlobalSearchDialog);
const AppearanceSettingsDialog = lazyView(
  async () => (await import("../appearance/AppearanceSettingsDialog")).AppearanceSettingsDialog,
);

export const connectionLostTitle = "无法连接澄栎本机服务";
export const connectionLostAdvice = "请重新打开澄栎启动时显示的完整地址（包含 #token=…）。本页面不会保存任何更改。";
export const previewNotice = "本地预览：未连接澄栎本机服务，更改不会保存";

function Brand() {
  return (
    <div className="brand" aria-label="澄栎">
      <span className="brand-mark">
        <GraduationCap size={19} />
      </span>
      <span>澄栎</span>
    </div>
  );
}

/** Over the whole window while files are dragged over it; the pointer passes through. */
function EvidenceDropOverlay() {
  return (
    <div className="evidence-drop-overlay" aria-live="polite">
      <div>
        <Upload size={28} />
        <strong>松手即可加入本次任务</strong>
        <span>支持图片、文档和常见音频；不会自动发送。</span>
      </div>
    </div>
  );
}

/** In place of the views once the back end refused the page or went away: nothing more is saved. */
function ConnectionLost() {
  return (
    <div className="app-shell">
      <header className="topbar">
        <Brand />
      </header>
      <main className="connection-lost" role="alert" aria-labelledby="connection-lost-title">
        <h1 id="connection-lost-title">{connectionLostTitle}</h1>
        <p>{connectionLostAdvice}</p>
      </main>
    </div>
  );
}

export interface FrameProps {
  controller: AppController;
}

export function Frame({ controller: c }: FrameProps) {
  if (c.connection === "lost") return <ConnectionLost />;
  // Blank until the start-up has read what the frame shows: one full paint, not two.
  if (!c.frameReady) return null;
  const preview = c.connection === "preview";
  const taskView = c.primaryView === "task";
  const layoutClass = [
    "workspace-layout",
    taskView && c.inspectorOpen ? "inspector-open" : "",
    taskView ? "" : "secondary-view-layout",
  ]
    .filter((name) => name !== "")
    .join(" ");
  const student = c.currentStudent;
  const studentSwitchDisabled =
    c.runStatus === "running" ||
    c.evidenceImportStatus === "selecting" ||
    c.evidenceImportStatus === "transcribing" ||
    c.artifactMutationStatus === "running";

  return (
    <div className={preview ? "app-shell with-notice" : "app-shell"} {...appearanceAttributes(c.appearanceSettings)}>
      {c.dropHighlight && <EvidenceDropOverlay />}
      <header className="topbar">
        <Brand />
        <div className="top-actions">
          <IconButton
            className={c.appearanceDialogOpen ? "active" : ""}
            title="外观与成长伙伴"
            label="打开外观与成长伙伴"
            pressed={c.appearanceDialogOpen}
            onClick={c.openAppearanceDialog}
          >
            <Palette size={18} />
          </IconButton>
          <IconButton title="搜索资料、对话和成果" label="全局搜索" onClick={() => c.setGlobalSearchOpen(true)}>
            <Search size={18} />
          </IconButton>
          <button type="button" className="primary-button" aria-label="新建任务" onClick={() => c.startFreshTask()}>
            <Plus size={17} />
            新任务
          </button>
          {taskView && (
            <IconButton
              className={c.inspectorOpen ? "active" : ""}
              title={c.inspectorOpen ? "收起资料与成果" : "打开资料与成果"}
              label={c.inspectorOpen ? "收起资料与成果" : "打开资料与成果"}
              pressed={c.inspectorOpen}
              onClick={() => c.setInspectorOpen(!c.inspectorOpen)}
            >
              <PanelRight size={18} />
            </IconButton>
          )}
        </div>
      </header>
      {preview && (
        <p className="preview-notice" role="status">
          {previewNotice}
        </p>
      )}

      <div className={layoutClass}>
        <aside className="workspace-sidebar" aria-label="家庭学习工作区">
          <div className="sidebar-scroll">
            <LearningContainerSidebar
              studentName={student?.displayName ?? ""}
              studentGrade={student?.grade ?? ""}
              students={c.productState.workspace.students}
              currentStudentId={c.productState.workspace.currentStudentId}
              studentSwitchDisabled={studentSwitchDisabled}
              primaryView={c.primaryView}
              freshTask={c.freshTask}
              tasks={c.studentTasks}
              selectedTaskId={c.selectedTask?.id}
              localFileCount={c.localFileCount}
              libraryReady={c.libraryReady}
              onOpenHome={() => c.startFreshTask("immediate-learning", { preserveComposer: true })}
              onSwitchStudent={(studentId) => c.dispatchProductAction({ type: "studentSwitched", studentId })}
              onOpenView={c.setPrimaryView}
              onOpenTask={c.openTask}
            />
          </div>
          <div className="sidebar-footer">
            <button type="button" className="sidebar-settings-action" onClick={c.openSettingsDialog}>
              <Settings size={16} />
              <span>设置</span>
            </button>
          </div>
        </aside>

        {taskView ? (
          <TaskView controller={c} />
        ) : (
          <Suspense fallback={null}>
            <SecondaryCanvas view={c.primaryView} controller={c} />
          </Suspense>
        )}

        {taskView && c.inspectorOpen && (
          <ImpactPanel
            pendingTextAttachments={c.attachedTextEvidence}
            pendingImageAttachments={c.attachedImageEvidence}
            importStatus={c.evidenceImportStatus}
            importFeedback={c.evidenceImportMessage}
            resultValidated={c.resultReady}
            runOutputText={c.runOutputText}
            activeSkill={{ displayName: skillName(c.composerSkillId) }}
            livePresentation={c.resultPresentation}
            shownArtifact={c.shownArtifact}
            shownPresentation={c.artifactPresentation}
            persistenceStatus={c.persistenceStatus}
            persistenceError={c.persistenceError}
            onClose={() => c.setInspectorOpen(false)}
            onClearAttachments={c.clearPendingAttachments}
          />
        )}
      </div>

      <ProductDialogs controller={c} group="phone" />
      <Suspense fallback={null}>
        {c.globalSearchOpen && (
          <GlobalSearchDialog
            studentName={student?.displayName ?? ""}
            query={c.globalSearchQuery}
            status={c.globalSearchStatus}
            results={c.globalSearchResults}
            error={c.globalSearchError}
            onQueryChange={c.setGlobalSearchQuery}
            onSearch={c.runGlobalSearch}
            onOpenResult={c.openSearchResult}
            onClose={() => c.setGlobalSearchOpen(false)}
          />
        )}
      </Suspense>
      {c.consentDialogOpen && <ConsentDialog onAccept={c.acceptCloudConsent} onDecline={c.declineCloudConsent} />}
      <Suspense fallback={null}>
        {c.appearanceDialogOpen && c.appearanceDraft !== null && (
          <AppearanceSettingsDialog
            appliedSettings={c.savedAppearanceSettings}
            draftSettings={c.appearanceDraft}
            experts={expertProfileList}
            renderExpertIcon={expertIcon}
            onThemePreview={(themeId) => c.setAppearanceDraftMember("themeId", themeId)}
            onCompanionEnabledChange={(enabled) => c.setAppearanceDraftMember("companionEnabled", enabled)}
            onCompanionExpertChange={(expertId) => c.setAppearanceDraftMember("companionExpertId", expertId)}
            onReadingPreferenceChange={c.setAppearanceDraftMember}
            onRestoreDefault={c.restoreDefaultAppearance}
            onCancel={c.closeAppearanceDialog}
            onApply={c.applyAppearanceDraft}
          />
        )}
      </Suspense>
      <ProductDialogs controller={c} group="after-appearance" />
      <ProductNotices controller={c} />
    </div>
  );
}
