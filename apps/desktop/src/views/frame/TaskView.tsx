// The task canvas wired to the controller: its values and handlers by the
// names the canvas, live response, result section and composer take.
import { memo } from "react";
import { officialSkills } from "@quorvellin/skills";
import type { AppController } from "../../controller/useAppController";
import { TaskCanvas } from "../task-canvas/TaskCanvas";
import type { TaskResultSectionProps } from "../task-result/TaskResultSection";
import { pendingHandlers, usePendingControllerValues } from "./pendingControllerValues";

function skillName(skillId: string): string {
  const skill = officialSkills.find((candidate) => candidate.manifest.id === skillId) ?? officialSkills[0];
  return skill?.manifest.displayName ?? "";
}

export const TaskView = memo(function TaskView({ controller: c }: { controller: AppController }) {
  const p = usePendingControllerValues(c);
  const result = c.resultState;
  const resultSection: TaskResultSectionProps | null =
    p.shownArtifact !== null && p.shownPresentation !== null && p.shownAnswerDocument !== null
      ? {
          taskArtifacts: p.taskArtifacts,
          latestArtifact: p.latestArtifact,
          shownArtifact: p.shownArtifact,
          showingLatestArtifact: p.showingLatestArtifact,
          shownPresentation: p.shownPresentation,
          shownAnswerDocument: p.shownAnswerDocument,
          shownLesson: p.shownLesson,
          lessonDialogOpen: result.lessonViewerOpen,
          lessonExportStatus: result.lessonExportStatus,
          lessonSavedPath: result.lessonSavedPath,
          lessonExportError: result.lessonExportError,
          artifactMutationStatus: result.artifactMutationStatus,
          artifactMutationError: result.artifactMutationError,
          copyStatus: result.copyStatus,
          wordExportStatus: result.docxExportStatus,
          wordExportMessage: result.docxExportMessage,
          revisionEditorOpen: result.revisionEditorOpen,
          revisionInstruction: result.revisionInstruction,
          revisionError: result.revisionError,
          desktopRuntime: c.desktopShell,
          runStatus: c.runStatus,
          selectArtifactVersion: c.selectArtifactVersion,
          openLessonDialog: () => c.setLessonDialogOpen(true),
          closeLessonDialog: () => c.setLessonDialogOpen(false),
          openLessonInBrowser: pendingHandlers.openLessonInBrowser,
          mutateArtifact: pendingHandlers.mutateArtifact,
          focusComposer: p.focusComposer,
          copyAnswerDocument: pendingHandlers.copyAnswerDocument,
          exportAnswerWord: pendingHandlers.exportAnswerWord,
          submitArtifactRevision: pendingHandlers.submitArtifactRevision,
          setRevisionEditorOpen: c.setRevisionEditorOpen,
          setRevisionInstruction: c.setRevisionInstruction,
          setRevisionError: c.setRevisionError,
        }
      : null;
  const running = c.runStatus === "running";
  return (
    <TaskCanvas
      currentStudent={c.currentStudent}
      selectedTask={c.selectedTask}
      taskStatusLabel={p.familyTaskState?.label ?? ""}
      taskSelection={p.taskSelection}
      freshTask={c.freshTask}
      runStatus={c.runStatus}
      approvalPending={c.approvalPending}
      companion={p.companion}
      recoverableRuns={c.recoverableRuns}
      tasks={c.productState.tasks}
      students={c.productState.workspace.students}
      dueScheduledReminder={p.dueScheduledReminder}
      chosenExpert={p.chosenExpert}
      chosenExpertScenarios={p.chosenExpertScenarios}
      activeBranch={c.activeBranch}
      visibleTaskMessages={p.visibleTaskMessages}
      legacyMessages={p.legacyMessages}
      secondChildConfirmation={c.anotherChildCandidate !== null}
      familyTaskState={p.familyTaskState}
      goalConfirmationTaskId={c.goalConfirmationTaskId}
      generatedImage={c.generatedImage}
      resultSection={resultSection}
      liveResponse={{
        runStatus: c.runStatus,
        pendingApproval: p.pendingApproval,
        activeSkill: { displayName: skillName(c.composerSkillId) },
        runActivities: c.runActivities,
        runWorkContext: c.workContext,
        consultationStatus: c.consultationStatus,
        consultingExpertNames: c.consultingExpertNames,
        consultationAdvice: c.consultations,
        boundActionPacks: p.boundActionPacks,
        registeredDirectories: c.directorySummaries,
        approvalError: c.approvalState.approvalError,
        steeringQueue: c.pendingSteering,
        followupQueue: c.queuedSupplements,
        livePresentation: p.livePresentation,
        runError: c.runNotice,
        retryableRun: p.retryableRun,
        resultValidated: result.resultReady,
        resultSaveStatus: result.resultSaveStatus,
        resultRating: result.resultFeedbackStatus,
        stopRun: c.stopRun,
        approvePendingAction: pendingHandlers.approvePendingAction,
        declinePendingAction: pendingHandlers.declinePendingAction,
        retryFailedRun: pendingHandlers.retryFailedRun,
        saveRunResult: pendingHandlers.saveRunResult,
        rateResult: pendingHandlers.rateResult,
      }}
      composer={{
        pendingTextAttachments: c.attachedTextEvidence,
        pendingImageAttachments: c.attachedImageEvidence,
        importStatus: c.evidenceImportStatus,
        importFeedback: c.evidenceImportMessage,
        pendingAudioRetries: c.pendingTranscriptions,
        composerText: c.composerText,
        running,
        approvalPending: c.approvalPending,
        canSend: c.composerCanSend,
        queueMode: c.queueMode,
        permissionMode: c.preferences.permissionMode,
        chosenExpert: p.chosenExpert,
        phoneUploadStatus: c.phoneUploadStatus,
        desktopRuntime: c.desktopShell,
        voiceInputStatus: c.voiceInputStatus,
        recordingSeconds: c.recordingSeconds,
        voiceError: c.voiceError,
        voiceConversationState: c.voiceConversationState,
        voiceConversationStatus: c.voiceConversationStatus,
        composerRef: p.composerRef,
        removePendingAttachment: pendingHandlers.removePendingAttachment,
        retryAudioTranscription: (evidenceId) => void c.retryAudioTranscription(evidenceId),
        submitComposer: c.submitComposer,
        importLocalEvidence: () => void c.importEvidenceFiles(),
        startPhoneUpload: () => void c.startPhoneUpload(),
        setComposerText: c.setComposerText,
        stopRecording: () => void c.stopRecording(),
        cancelRecording: () => void c.cancelRecording(),
        dismissVoiceError: pendingHandlers.dismissVoiceError,
        stopVoiceConversation: () => void c.endVoiceConversation(),
        toggleVoiceConversation: () => void c.toggleVoiceConversation(),
        toggleVoiceInput: () => void c.toggleVoiceInput(),
        setQueueMode: c.setQueueMode,
        setPermissionMode: (mode) => c.updatePreference("permissionMode", mode),
        setChosenExpertId: c.setActiveExpertId,
      }}
      scrollRef={p.scrollRef}
      continueWithExpert={c.askExpert}
      hideCompanion={p.hideCompanion}
      resumeRun={pendingHandlers.resumeRun}
      dismissRecoverableRun={pendingHandlers.dismissRecoverableRun}
      startDueScheduledTask={pendingHandlers.startDueScheduledTask}
      resolveDueScheduledTask={pendingHandlers.resolveDueScheduledTask}
      setChosenTaskId={p.setChosenTaskId}
      setChosenExpertId={c.setActiveExpertId}
      setComposerText={c.setComposerText}
      focusComposer={p.focusComposer}
      startStarterScenario={c.startStarterScenario}
      activateBranch={c.activateBranch}
      branchFromMessage={c.branchFromMessage}
      adjustTaskGoal={c.adjustTaskGoal}
      confirmTaskGoal={c.confirmTaskGoal}
    />
  );
});
