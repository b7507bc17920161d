// What the library derives from the directory summaries: the two cards'
// counts, the total and the six most recent files across folders.
import type { WorkspaceDirectorySummary } from "../../infrastructure/nativeCommandTypes";

export type LibraryCardIcon = "inbox" | "file-output";

export const libraryCategories: readonly { folder: string; label: string; description: string; icon: LibraryCardIcon }[] =
  [
    { folder: "00_收件箱", label: "我的资料", description: "从电脑、手机和微信添加的试卷、图片和文档", icon: "inbox" },
    { folder: "90_生成产物", label: "澄栎成果", description: "已确认保存的讲解、计划、分析和复盘", icon: "file-output" },
  ];

export function directorySourceLabel(folder: string): string {
  if (folder === "00_收件箱") return "我上传的";
  if (folder === "90_生成产物") return "澄栎生成";
  return "原有资料";
}

export function folderFileCount(summaries: readonly WorkspaceDirectorySummary[], folder: string): number {
  return summaries.find((summary) => summary.directoryName === folder)?.fileCount ?? 0;
}

export function totalFileCount(summaries: readonly WorkspaceDirectorySummary[]): number {
  return summaries.reduce((total, summary) => total + summary.fileCount, 0);
}

export interface RecentLibraryFile {
  folder: string;
  name: string;
  relativePath: string;
  modifiedMillis: number;
}

const recentLimit = 6;

export function recentLibraryFiles(summaries: readonly WorkspaceDirectorySummary[]): RecentLibraryFile[] {
  return summaries
    .flatMap((summary) => summary.recentFiles.map((file) => ({ ...file, folder: summary.directoryName })))
    .sort((a, b) => b.modifiedMillis - a.modifiedMillis)
    .slice(0, recentLimit);
}

const imageExtension = /\.(avif|bmp|gif|jpe?g|png|webp)$/i;

export function isImageFileName(name: string): boolean {
  return imageExtension.test(name);
}
