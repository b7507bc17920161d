// The global search of the current student: the local records first, then
// the files of the student's folder when the workspace can be searched, all
// merged by score. A failed file search is reported only when nothing was
// found locally.
import { officialCapabilities, officialSkills } from "@quorvellin/skills";
import type { CapabilityManifest, InstalledSkillRecord } from "@quorvellin/contracts";
import type { ProductState } from "@quorvellin/domain";
import { searchStudentContent } from "../../rules/tasks/globalSearch";
import type { SearchableSkill, SearchResult } from "../../rules/tasks/globalSearch";
import { pageFailureTextOr } from "../../rules/results/pageFailureText";
import type { WorkspaceSearchHit } from "../../infrastructure/nativeCommandTypes";
import { patchSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import { workspaceUsable } from "../workspace/workspaceStatus";

export const workspaceSearchFailedText = "本地资料搜索失败";
const localLimit = 40;
const fileLimit = 30;
const mergedLimit = 50;

/** The featured official capabilities that are listed and searchable beside the skills. */
export const featuredCapabilityIds: readonly string[] = [
  "official.learning-methods",
  "official.spaced-review",
  "official.english-vocabulary-memory",
  "official.focus-rhythm",
  "official.meal-routine-journal",
  "official.wellbeing-check-in",
  "renderer.interactive-lesson",
  "plugin.local-workspace-context",
  "plugin.managed-image-generation",
];

/** The featured capabilities in the registry's order. */
export function listedCapabilities(): CapabilityManifest[] {
  const featured = new Set(featuredCapabilityIds);
  return officialCapabilities.map(({ descriptor }) => descriptor).filter((descriptor) => featured.has(descriptor.id));
}

/** The installed skills of the workspace that are workspace-wide or the current student's. */
export function installedSkillsInScope(product: ProductState): InstalledSkillRecord[] {
  const studentId = product.workspace.currentStudentId;
  return product.installedSkills.filter(
    (skill) => skill.workspaceId === product.workspace.id && (skill.studentId === undefined || skill.studentId === studentId),
  );
}

/** The official skills, the featured capabilities, and the installed skills of the workspace or of this student. */
export function searchableSkills(context: ControllerContext): SearchableSkill[] {
  return [
    ...officialSkills.map(({ manifest }) => manifest),
    ...listedCapabilities(),
    ...installedSkillsInScope(context.store.getState().product),
  ].map(({ id, displayName, description }) => ({ id, displayName, description }));
}

function fileResult(hit: WorkspaceSearchHit): SearchResult {
  return {
    id: hit.id,
    kind: "file",
    title: hit.title,
    snippet: hit.snippet,
    location: hit.location,
    matchReason: hit.matchReason,
    score: hit.score,
  };
}

export function setGlobalSearchQuery(context: ControllerContext, query: string): void {
  patchSlice(context.store, "globalSearch", { query, status: "idle" });
}

/** Another student's results must not stay on show, nor arrive late from a search still running. */
export function clearGlobalSearch(context: ControllerContext): void {
  context.searches.generation += 1;
  patchSlice(context.store, "globalSearch", { results: [], status: "idle", error: "" });
}

export async function runGlobalSearch(context: ControllerContext): Promise<void> {
  const { store, searches } = context;
  const { globalSearch, product, workspace } = store.getState();
  const query = globalSearch.query.trim();
  if (query === "" || globalSearch.status === "searching") return;
  const generation = ++searches.generation;
  patchSlice(store, "globalSearch", { status: "searching", error: "" });

  const studentId = product.workspace.currentStudentId;
  const local = searchStudentContent(product, studentId, query, searchableSkills(context), localLimit, context.now());
  let files: SearchResult[] = [];
  let failure: unknown = null;
  if (context.backEnd.shell && workspaceUsable(workspace.location)) {
    try {
      const hits = await context.backEnd.commands.searchWorkspace({
        workspaceId: product.workspace.id,
        studentId,
        query,
        limit: fileLimit,
      });
      files = hits.map(fileResult);
    } catch (reason) {
      failure = reason;
    }
  }
  if (generation !== searches.generation) return;
  if (failure !== null) {
    patchSlice(store, "globalSearch", {
      results: local,
      status: local.length > 0 ? "ready" : "failed",
      error: local.length > 0 ? "" : pageFailureTextOr(failure, workspaceSearchFailedText),
    });
    return;
  }
  // A stable sort: equal scores keep local results before file hits.
  const merged = [...local, ...files].sort((left, right) => right.score - left.score).slice(0, mergedLimit);
  patchSlice(store, "globalSearch", { results: merged, status: "ready" });
}
