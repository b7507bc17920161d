// The interactive lesson an immediate-learning artifact carries, and the
// request that exports it as a page. The stored body is read strictly: text
// around the JSON that the tolerant answer reader would skip means no lesson.
import type { ArtifactRecord } from "@quorvellin/contracts";
import { immediateLearningOutputSchema } from "@quorvellin/skills";
import type { InteractiveLesson } from "@quorvellin/skills";
import type { InteractiveLessonExportRequest } from "../../infrastructure/nativeCommandTypes";

/** The artifact's lesson; none for another skill, an unreadable body or no lesson. */
export function lessonFromArtifact(artifact: ArtifactRecord | null | undefined): InteractiveLesson | null {
  const content = artifact?.content;
  if (content?.generatedBy.skillId !== "immediate-learning") return null;
  let value: unknown;
  try {
    value = JSON.parse(content.body);
  } catch {
    return null;
  }
  const checked = immediateLearningOutputSchema.safeParse(value);
  return checked.success ? (checked.data.interactiveLesson ?? null) : null;
}

/** The export of an artifact's lesson into the student's generated-products folder. */
export function lessonExportRequest(
  artifact: Pick<ArtifactRecord, "id" | "workspaceId" | "studentId">,
  lesson: InteractiveLesson,
  openInBrowser: boolean,
): InteractiveLessonExportRequest {
  return {
    workspaceId: artifact.workspaceId,
    studentId: artifact.studentId,
    artifactId: artifact.id,
    title: lesson.title,
    lesson,
    openInBrowser,
  };
}
