// Binds the task navigation to React: the current student's tasks, the task
// on show, and the return to the student's home whenever the student changes.
import { useCallback, useEffect, useMemo } from "react";
import type { PrimaryView } from "../../store/controllerState";
import { useSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import {
  openTasksOf,
  selectedTaskOf,
  setInspectorOpen,
  showStudentHome,
  showView,
  studentTasksOf,
} from "./taskNavigation";
import { currentStudentOf } from "../workspace/workspaceStatus";

export function useTaskNavigation(context: ControllerContext) {
  const product = useSlice(context.store, "product");
  const navigation = useSlice(context.store, "navigation");
  const runStatus = useSlice(context.store, "runStatus");
  const currentStudentId = product.workspace.currentStudentId;

  const studentTasks = useMemo(() => studentTasksOf(product.tasks, currentStudentId), [product.tasks, currentStudentId]);
  const openTasks = useMemo(() => openTasksOf(studentTasks), [studentTasks]);
  const selectedTask = useMemo(
    () => selectedTaskOf(openTasks, navigation.selectedTaskId, navigation.freshTask),
    [openTasks, navigation.selectedTaskId, navigation.freshTask],
  );

  useEffect(() => showStudentHome(context), [context, currentStudentId]);

  return {
    navigation,
    runStatus,
    currentStudent: currentStudentOf(product),
    studentTasks,
    openTasks,
    selectedTask,
    setPrimaryView: useCallback((view: PrimaryView) => showView(context, view), [context]),
    setInspectorOpen: useCallback((open: boolean) => setInspectorOpen(context, open), [context]),
  };
}
