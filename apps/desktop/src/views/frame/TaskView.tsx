// The task canvas wired to the controller: its values and handlers by the
// names the canvas, live response, result section and composer take.
import { memo } from "react";
import type { AppController } from "../../controller/useAppController";
import { TaskCanvas } from "../task-canvas/TaskCanvas";
import type { TaskResultSectionProps } from "../task-result/TaskResultSection";
import { useTaskViewElements } from "./taskViewElements";
import { skillName } from "./skillName";

export const TaskView = memo(function TaskView({ controller: c }: { controller: AppController }) {
  const p = useTaskViewElements(c);
  const { shownArtifact, artifactPresentation, answerDocument, companionExpert, activeExpert } = c;
  const settings = c.savedAppearanceSettings;
  const resultSection: TaskResultSectionProps | null =
    shownArtifact !== undefined && artifactPresentation !== undefined && answerDocument !== undefined
      ? {
          taskArtifacts: c.taskArtifacts,
          latestArtifact: c.latestArtifact ?? null,
          shownArtifact,
          showingLatestArtifact: shownArtifact.id === c.latestArtifact?.id,
          shownPresentation: artifactPresentation,
          shownAnswerDocument: answerDocument,
          shownLesson: c.shownLesson,
          lessonDialogOpen: c.lessonViewerOpen,
          lessonExportStatus: c.lessonExportStatus,
          lessonSavedPath: c.lessonSavedPath,
          lessonExportError: c.lessonExportError,
          artifactMutationStatus: c.artifactMutationStatus,
          artifactMutationError: c.artifactMutationError,
          copyStatus: c.copyStatus,
          wordExportStatus: c.docxExportStatus,
          wordExportMessage: c.docxExportMessage,
          revisionEditorOpen: c.revisionEditorOpen,
          revisionInstruction: c.revisionInstruction,
          revisionError: c.revisionError,
          desktopRuntime: c.desktopShell,
          runStatus: c.runStatus,
          selectArtifactVersion: c.setSelectedArtifactId,
          openLessonDialog: () => c.setLessonViewerOpen(true),
          closeLessonDialog: () => c.setLessonViewerOpen(false),
          openLessonInBrowser: c.openLessonInBrowser,
          mutateArtifact: c.mutateArtifactAcceptance,
          focusComposer: p.focusComposer,
          copyAnswerDocument: c.copyShownAnswer,
          exportAnswerWord: c.exportAnswerDocx,
          submitArtifactRevision: () => void c.reviseArtifact(),
          openRevisionEditor: c.openRevisionEditor,
          closeRevisionEditor: c.closeRevisionEditor,
          setRevisionInstruction: c.setRevisionInstruction,
        }
      : null;
  const running = c.runStatus === "running";
  return (
    <TaskCanvas
      currentStudent={c.currentStudent}
      selectedTask={c.selectedTask}
      taskStatusLabel={c.taskStatusPresentation?.label ?? ""}
      taskSelection={c.taskSelection}
      freshTask={c.freshTask}
      runStatus={c.runStatus}
      approvalPending={c.approvalPending}
      companion={
        settings.companionEnabled && companionExpert !== undefined ? { expert: companionExpert, status: c.companionStatus } : null
      }
      recoverableRuns={c.recoverableRuns}
      tasks={c.productState.tasks}
      students={c.productState.workspace.students}
      dueScheduledReminder={c.offeredScheduledTask}
      chosenExpert={activeExpert ?? null}
      chosenExpertScenarios={c.activeExpertScenarios}
      activeBranch={c.activeBranch}
      visibleTaskMessages={c.taskMessages}
      legacyMessages={c.looseMessages}
      secondChildConfirmation={c.anotherChildCandidate !== null}
      familyTaskState={c.taskStatusPresentation ?? null}
      goalConfirmationTaskId={c.goalConfirmationTaskId}
      generatedImage={c.generatedImage}
      resultSection={resultSection}
      liveResponse={{
        runStatus: c.runStatus,
        pendingApproval: c.currentPendingApproval,
        activeSkill: { displayName: skillName(c.composerSkillId) },
        runActivities: c.runActivities,
        runWorkContext: c.workContext,
        consultationStatus: c.consultationStatus,
        consultingExpertNames: c.consultingExpertNames,
        consultationAdvice: c.consultations,
        boundActionPacks: c.boundActionPacks,
        registeredDirectories: c.directorySummaries,
        approvalError: c.approvalError,
        steeringQueue: c.pendingSteering,
        followupQueue: c.queuedSupplements,
        livePresentation: c.resultPresentation,
        runError: c.runNotice,
        retryableRun: c.retryableRun,
        resultValidated: c.resultReady,
        resultSaveStatus: c.resultSaveStatus,
        resultRating: c.resultFeedbackStatus,
        stopRun: c.stopRun,
        approvePendingAction: () => void c.approvePendingAction(),
        declinePendingAction: () => void c.declinePendingAction(),
        retryFailedRun: c.retryWithUpgradedPlan,
        saveRunResult: c.saveRunResult,
        rateResult: c.rateResult,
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
        chosenExpert: activeExpert ?? null,
        phoneUploadStatus: c.phoneUploadStatus,
        desktopRuntime: c.desktopShell,
        voiceInputStatus: c.voiceInputStatus,
        recordingSeconds: c.recordingSeconds,
        voiceError: c.voiceError,
        voiceConversationState: c.voiceConversationState,
        voiceConversationStatus: c.voiceConversationStatus,
        composerRef: p.composerRef,
        removePendingAttachment: c.removePendingAttachment,
        retryAudioTranscription: (evidenceId) => void c.retryAudioTranscription(evidenceId),
        submitComposer: c.submitComposer,
        importLocalEvidence: () => void c.importEvidenceFiles(),
        startPhoneUpload: () => void c.startPhoneUpload(),
        setComposerText: c.setComposerText,
        stopRecording: () => void c.stopRecording(),
        cancelRecording: () => void c.cancelRecording(),
        dismissVoiceError: c.dismissVoiceError,
        stopVoiceConversation: () => void c.endVoiceConversation(),
        toggleVoiceConversation: () => void c.toggleVoiceConversation(),
        toggleVoiceInput: () => void c.toggleVoiceInput(),
        setQueueMode: c.setQueueMode,
        setPermissionMode: (mode) => c.updatePreference("permissionMode", mode),
        setChosenExpertId: c.setActiveExpertId,
      }}
      scrollRef={p.scrollRef}
      continueWithExpert={c.askExpert}
      hideCompanion={() => c.updateSavedAppearanceSettings({ ...settings, companionEnabled: false })}
      resumeRun={(run) => void c.resumeRun(run)}
      dismissRecoverableRun={(run) => void c.dismissInterruptedRun(run)}
      startDueScheduledTask={c.startDueScheduledTask}
      resolveDueScheduledTask={c.answerDueScheduledTask}
      setChosenTaskId={(taskId) => {
        const target = taskId ?? c.openTasks[0]?.id;
        if (target !== undefined) c.openTask(target);
      }}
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
