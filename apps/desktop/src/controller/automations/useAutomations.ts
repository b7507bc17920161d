// Binds the automations and reminders to the state they react to: the
// reminder list and the task watcher after the load, the reminder clock
// while notifications are on, and the due-task and stage-review checks.
import { useCallback, useEffect } from "react";
import { useSlice } from "../../store/store";
import { answerDueScheduledTask, checkDueScheduledTask, checkStageReview, startDueScheduledTask } from "./automations";
import type { DueTaskAnswer } from "./automations";
import type { ControllerContext } from "../context";
import { disableTaskNotifications, enableTaskNotifications, startReminderTick, syncReminders, watchTaskStatuses } from "./reminders";

export function useAutomations(context: ControllerContext) {
  const { store } = context;
  const { shell } = context.backEnd;
  const { loaded } = useSlice(store, "persistence");
  const { scheduledTasks, tasks, workspace, conversations } = useSlice(store, "product");
  const { reminderPreferences, taskNotificationsEnabled, cloudConsentAccepted } = useSlice(store, "preferences");
  const notificationPermission = useSlice(store, "notificationPermission");
  const reminderClock = useSlice(store, "reminderClock");
  const automation = useSlice(store, "automation");
  const studentId = workspace.currentStudentId;
  const hasConversation = conversations.some((conversation) => conversation.studentId === studentId);

  useEffect(() => {
    if (shell && loaded) void syncReminders(context);
  }, [context, shell, loaded, scheduledTasks, workspace.students, reminderPreferences, taskNotificationsEnabled, notificationPermission]);

  useEffect(() => watchTaskStatuses(context), [context, loaded, tasks]);

  useEffect(
    () => (shell && taskNotificationsEnabled ? startReminderTick(context) : undefined),
    [context, shell, taskNotificationsEnabled],
  );

  useEffect(
    () => checkStageReview(context),
    [context, loaded, hasConversation, studentId, scheduledTasks, cloudConsentAccepted],
  );

  useEffect(
    () => checkDueScheduledTask(context),
    [context, loaded, hasConversation, studentId, scheduledTasks, reminderClock, automation.startedScheduleKey, cloudConsentAccepted],
  );

  return {
    offeredScheduledTask: automation.offeredScheduledTask,
    startedScheduleKey: automation.startedScheduleKey,
    startDueScheduledTask: useCallback(() => startDueScheduledTask(context), [context]),
    answerDueScheduledTask: useCallback(
      (answer: Exclude<DueTaskAnswer, "start">) => answerDueScheduledTask(context, answer),
      [context],
    ),
    enableTaskNotifications: useCallback(() => enableTaskNotifications(context), [context]),
    disableTaskNotifications: useCallback(() => disableTaskNotifications(context), [context]),
  };
}
