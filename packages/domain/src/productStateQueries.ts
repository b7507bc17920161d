// Read-only questions the views ask of the product state.
import type { ArtifactRecord, StudentRecord } from "@quorvellin/contracts";
import type { ProductState } from "./productState";

export function currentStudent(state: ProductState): StudentRecord {
  const student = state.workspace.students.find((candidate) => candidate.id === state.workspace.currentStudentId);
  if (student === undefined) throw new Error("Current student scope is invalid");
  return student;
}

/** The artifact of the task with the highest version; the earlier one among equal versions. */
export function latestTaskArtifact(state: ProductState, taskId: string): ArtifactRecord | undefined {
  let latest: ArtifactRecord | undefined;
  for (const artifact of state.artifacts) {
    if (artifact.taskId !== taskId) continue;
    if (latest === undefined || artifact.version > latest.version) latest = artifact;
  }
  return latest;
}
