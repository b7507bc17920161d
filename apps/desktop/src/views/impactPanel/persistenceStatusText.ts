// The impact panel's line on the local database.
import type { PersistenceStatus } from "../../store/controllerState";

/** The status line of the impact panel. */
export function persistenceStatusText(status: PersistenceStatus, error: string): string {
  switch (status) {
    case "saved":
      return "本地数据库已同步";
    case "saving":
      return "正在保存到本地";
    case "failed":
      return `本地数据不可用：${error === "" ? "未知错误" : error}`;
    case "memory":
      return "浏览器预览不写入本地数据库";
  }
}
