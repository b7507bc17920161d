// The dialogs and notices the frame draws from the controller's state, in
// the drawing order of the dialogs: the phone upload before the search, and
// settings, workspace setup and image generation after the appearance dialog.
import { Suspense } from "react";
import type { AppController } from "../../controller/useAppController";
import { platformGuidanceTexts } from "../../rules/settings/platformGuidance";
import { lazyView } from "../../ui/lazyView";
import { WorkspaceSetupDialog } from "../dialogs/WorkspaceSetupDialog";
import { ApplicationUpdateNotice } from "../settings/ApplicationUpdateNotice";

// A new family's first frame shows the workspace setup; the other dialogs load when first opened.
const SettingsDialog = lazyView(async () => (await import("../settings/SettingsDialog")).SettingsDialog);
const PhoneUploadDialog = lazyView(async () => (await import("../dialogs/PhoneUploadDialog")).PhoneUploadDialog);
const ImageGenerationDialog = lazyView(
  async () => (await import("../dialogs/ImageGenerationDialog")).ImageGenerationDialog,
);

function Settings({ controller: c }: { controller: AppController }) {
  return (
    <SettingsDialog
      desktopRuntime={c.desktopShell}
      weixin={{
        binding: c.weixinBinding,
        state: c.weixinStatus,
        qrImage: c.weixinQrImage,
        pairingCode: c.weixinVerifyCode,
        error: c.weixinError,
        queueCount: c.weixinCommandQueue.length + (c.activeWeixinCommand === null ? 0 : 1),
        mediaActivity: c.weixinMediaStatus,
        studentName: c.currentStudent?.displayName ?? "",
        onConnect: () => void c.connectWeixin(),
        onPairingCodeChange: c.setWeixinVerifyCode,
        onConfirmPairingCode: () => void c.submitWeixinVerifyCode(),
        onSetBindingState: (binding, state) => void c.setWeixinBindingState(binding, state),
        onEmergencyStop: () => void c.emergencyStopWeixin(),
        onDisconnect: () => void c.disconnectWeixin(),
      }}
      update={{
        desktopRuntime: c.desktopShell,
        status: c.updateStatus,
        activity: c.updateActionStatus,
        error: c.updateError,
        waitReason: c.updateWaitReason,
        onCheck: () => void c.checkForUpdate(),
        onInstall: () => void c.installUpdate(),
      }}
      reminders={{
        enabled: c.preferences.taskNotificationsEnabled,
        permission: c.notificationPermission,
        preferences: c.preferences.reminderPreferences,
        deniedGuidance: platformGuidanceTexts(c.platform).notificationPermission,
        onEnable: c.enableTaskNotifications,
        onDisable: c.disableTaskNotifications,
        onPreferenceChange: c.setReminderPreference,
      }}
      summaryExportStatus={c.summaryExportStatus}
      onExportSummary={c.exportTechnicalSummary}
      onClose={c.closeSettingsDialog}
    />
  );
}

export function ProductDialogs({ controller: c, group }: { controller: AppController; group: "phone" | "after-appearance" }) {
  if (group === "phone") {
    return c.phoneUploadOpen ? (
      <Suspense fallback={null}>
        <PhoneUploadDialog
          status={c.phoneUploadStatus}
          session={c.phoneUploadSession}
          qrDataUrl={c.phoneUploadQr}
          error={c.phoneUploadError}
          onClose={c.closePhoneUpload}
        />
      </Suspense>
    ) : null;
  }
  return (
    <>
      {c.settingsDialogOpen && (
        <Suspense fallback={null}>
          <Settings controller={c} />
        </Suspense>
      )}
      {c.workspaceSetupOpen && c.workspaceLocation !== null && (
        <WorkspaceSetupDialog
          location={c.workspaceLocation}
          studentName={c.studentNameDraft}
          grade={c.studentGradeDraft}
          concern={c.setupQuestionDraft}
          status={c.workspaceSetupStatus}
          error={c.workspaceSetupError}
          onStudentNameChange={(studentName) => c.setSetupDraft({ studentName })}
          onGradeChange={(studentGrade) => c.setSetupDraft({ studentGrade })}
          onConcernChange={(question) => c.setSetupDraft({ question })}
          onUseRecommended={c.createRecommendedWorkspace}
          onChooseOther={c.chooseWorkspaceFolder}
        />
      )}
      {c.imagePromptDraft !== null && (
        <Suspense fallback={null}>
          <ImageGenerationDialog
            prompt={c.imagePromptDraft.prompt}
            aspectRatio={c.imagePromptDraft.aspectRatio}
            onAspectRatioChange={c.setImageAspectRatio}
            onCancel={c.cancelImageGeneration}
            onConfirm={() => void c.runImageGeneration()}
          />
        </Suspense>
      )}
    </>
  );
}

/** The product notice stack, drawn only while a notice is due. */
export function ProductNotices({ controller: c }: { controller: AppController }) {
  const version = c.updateStatus?.version;
  const due =
    c.desktopShell && c.updateActionStatus !== "installing" && c.updateNoticeVisible && typeof version === "string" && version !== "";
  if (!due) return null;
  return (
    <div className="product-notice-stack" aria-label="服务提醒">
      <ApplicationUpdateNotice
        version={version}
        notes={c.updateStatus?.notes ?? ""}
        deferReason={c.updateWaitReason}
        onInstall={() => void c.installUpdate()}
        onSnooze={c.snoozeUpdate}
      />
    </div>
  );
}
