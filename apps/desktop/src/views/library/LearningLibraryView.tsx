// The student's folder as two places a family understands, plus the most
// recently changed files; every click opens a folder in the file manager.
import "./LearningLibraryView.css";
import {
  ChevronRight,
  FileImage,
  FileOutput,
  FolderOpen,
  HardDrive,
  Inbox,
  Library,
  LoaderCircle,
  RotateCcw,
  ShieldCheck,
} from "lucide-react";
import type { WorkspaceDirectorySummary, WorkspaceLocationStatus } from "../../infrastructure/nativeCommandTypes";
import type { DirectoryStatus } from "../../store/controllerState";
import {
  directorySourceLabel,
  folderFileCount,
  isImageFileName,
  libraryCategories,
  recentLibraryFiles,
  totalFileCount,
} from "./libraryModel";

export interface LearningLibraryViewProps {
  location: WorkspaceLocationStatus | null;
  summaries: readonly WorkspaceDirectorySummary[];
  status: DirectoryStatus;
  error: string;
  onConfigure: () => void;
  onOpenRoot: () => void;
  onOpenDirectory: (folder: string) => void;
  onRefresh: () => void;
}

function Hero() {
  return (
    <section className="library-container-hero" aria-label="资料库自动整理说明">
      <span className="library-container-mark">
        <Library size={23} />
      </span>
      <div>
        <p className="eyebrow">本地学习资料库</p>
        <h2>我的资料和澄栎成果</h2>
        <span>上传内容与澄栎生成的成果会自动关联当前学生和任务，不需要您判断应该放在哪里。</span>
      </div>
      <div className="library-trust-badges">
        <span>
          <HardDrive size={13} />
          保存在本机
        </span>
        <span>
          <ShieldCheck size={13} />
          原文件不修改
        </span>
      </div>
    </section>
  );
}

function RecentPanel(props: LearningLibraryViewProps) {
  const recent = recentLibraryFiles(props.summaries);
  const refreshing = props.status === "refreshing";
  return (
    <section className="library-recent-panel" aria-labelledby="library-recent-title">
      <header>
        <div>
          <strong id="library-recent-title">最近使用</strong>
          <span>{`${totalFileCount(props.summaries)} 项本地内容，按最近使用时间排列`}</span>
        </div>
        <button type="button" className="text-button" disabled={refreshing} onClick={props.onRefresh}>
          {refreshing ? <LoaderCircle size={14} className="spin" /> : <RotateCcw size={14} />}
          刷新
        </button>
      </header>
      <div className="library-recent-list">
        {recent.map((file) => (
          <button type="button" key={`${file.folder}/${file.relativePath}`} onClick={() => props.onOpenDirectory(file.folder)}>
            <span className="library-file-icon">
              {isImageFileName(file.name) ? <FileImage size={16} /> : <FileOutput size={16} />}
            </span>
            <span>
              <strong>{file.name}</strong>
              <small>{`${directorySourceLabel(file.folder)} · 打开所在位置`}</small>
            </span>
            <ChevronRight size={14} />
          </button>
        ))}
      </div>
      {recent.length === 0 && (
        <div className="library-recent-empty">
          <strong>还没有资料或成果</strong>
          <span>导入试卷、图片或文档，或者完成一次任务后，会自动出现在这里。</span>
        </div>
      )}
      {props.error !== "" && (
        <p className="library-sync-note" role="status">
          {props.error}
        </p>
      )}
    </section>
  );
}

export function LearningLibraryView(props: LearningLibraryViewProps) {
  const usable = props.location !== null && props.location.configured && props.location.available;
  return (
    <div className="learning-library-view">
      <Hero />
      {usable ? (
        <>
          <div className="library-smart-grid library-smart-grid-two" aria-label="资料库内容分类">
            {libraryCategories.map((card) => (
              <button type="button" key={card.folder} onClick={() => props.onOpenDirectory(card.folder)}>
                <span className="library-smart-icon">
                  {card.icon === "inbox" ? <Inbox size={19} /> : <FileOutput size={19} />}
                </span>
                <span>
                  <strong>{card.label}</strong>
                  <small>{card.description}</small>
                </span>
                <em>{`${folderFileCount(props.summaries, card.folder)} 项`}</em>
                <ChevronRight size={15} />
              </button>
            ))}
          </div>
          <RecentPanel {...props} />
          <details className="library-storage-details">
            <summary>
              <HardDrive size={15} />
              本地保存位置与旧版资料
            </summary>
            <div>
              <span>本机位置</span>
              <strong>{props.location?.rootPath ?? ""}</strong>
              <p>
                原有资料会继续完整保留。由澄栎生成并确认的成果会统一整理到“澄栎成果”，不会修改您上传的原文件。
              </p>
              <div>
                <button type="button" className="secondary-button" onClick={props.onOpenRoot}>
                  <FolderOpen size={15} />
                  打开全部本地资料
                </button>
                <button type="button" className="text-button" onClick={props.onConfigure}>
                  更改保存位置
                </button>
              </div>
            </div>
          </details>
        </>
      ) : (
        <section className="library-setup-state">
          <HardDrive size={24} />
          <div>
            <strong>设置资料保存位置后，澄栎会开始自动整理</strong>
            <span>您只需要选择一个本机位置，后续无需管理目录。</span>
          </div>
          <button type="button" className="primary-button" onClick={props.onConfigure}>
            设置资料库
          </button>
        </section>
      )}
    </div>
  );
}
