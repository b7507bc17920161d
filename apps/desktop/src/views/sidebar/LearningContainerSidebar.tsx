// The sidebar's content: navigation, the current student, recent tasks, the
// common tools and the note on the local library.
import "./LearningContainerSidebar.css";
import {
  CalendarDays,
  ChevronDown,
  ChevronRight,
  FolderHeart,
  GraduationCap,
  House,
  Languages,
  Library,
  ListChecks,
  ShieldCheck,
  TrendingUp,
} from "lucide-react";
import type { LucideIcon } from "lucide-react";
import type { StudentRecord, TaskRecord } from "@quorvellin/contracts";
import type { PrimaryView } from "../../store/controllerState";
import { recentLearningTasks, sidebarViewEntries, unfinishedTaskCount } from "./learningContainer";
import type { SidebarIcon } from "./learningContainer";

const entryIcons: Record<SidebarIcon, LucideIcon> = {
  "list-checks": ListChecks,
  "graduation-cap": GraduationCap,
  "calendar-days": CalendarDays,
  "trending-up": TrendingUp,
  library: Library,
};

export interface LearningContainerSidebarProps {
  studentName: string;
  studentGrade: string;
  students: readonly StudentRecord[];
  currentStudentId: string;
  studentSwitchDisabled: boolean;
  primaryView: PrimaryView;
  freshTask: boolean;
  tasks: readonly TaskRecord[];
  selectedTaskId: string | undefined;
  localFileCount: number;
  libraryReady: boolean;
  onOpenHome(): void;
  onSwitchStudent(studentId: string): void;
  onOpenView(view: PrimaryView): void;
  onOpenTask(taskId: string): void;
}

export function LearningContainerSidebar(props: LearningContainerSidebarProps) {
  const recent = recentLearningTasks(props.tasks);
  const unfinished = unfinishedTaskCount(props.tasks);
  return (
    <>
      <nav className="sidebar-primary-nav" aria-label="主要功能">
        <button
          type="button"
          className={props.primaryView === "task" && props.freshTask ? "active" : ""}
          onClick={props.onOpenHome}
        >
          <House size={17} />
          <span>学习首页</span>
        </button>
        {sidebarViewEntries.map((entry) => {
          const Icon = entryIcons[entry.icon];
          return (
            <button
              key={entry.view}
              type="button"
              className={props.primaryView === entry.view ? "active" : ""}
              onClick={() => props.onOpenView(entry.view)}
            >
              <Icon size={17} />
              <span>{entry.label}</span>
            </button>
          );
        })}
      </nav>

      <section className="learning-context-card" aria-label={`${props.studentName}的学习空间`}>
        <span className="learning-context-icon">
          <FolderHeart size={18} />
        </span>
        <div>
          <small>当前学生</small>
          <label className="sidebar-student-switcher">
            <select
              value={props.currentStudentId}
              disabled={props.studentSwitchDisabled}
              aria-label="切换当前学生"
              onChange={(event) => props.onSwitchStudent(event.target.value)}
            >
              {props.students.map((student) => (
                <option key={student.id} value={student.id}>
                  {`${student.displayName} · ${student.grade}`}
                </option>
              ))}
            </select>
            <ChevronDown size={14} aria-hidden="true" />
          </label>
          <span>{`${props.studentGrade} · 任务、专家和资料会自动关联`}</span>
        </div>
        <em>
          <ShieldCheck size={12} />
          自动整理
        </em>
      </section>

      <section className="container-sidebar-section" aria-labelledby="recent-learning-title">
        <header>
          <p id="recent-learning-title" className="section-label">
            最近学习
          </p>
          <span>{unfinished > 0 ? `${unfinished} 项待继续` : "暂无待继续"}</span>
        </header>
        <div className="container-recent-tasks">
          {recent.map((item) => (
            <button
              key={item.id}
              type="button"
              className={[
                props.selectedTaskId === item.id && props.primaryView === "task" ? "active" : "",
                item.needsAttention ? "needs-attention" : "",
              ]
                .join(" ")
                .trim()}
              aria-label={`${item.title}，${item.statusLabel}`}
              onClick={() => props.onOpenTask(item.id)}
            >
              <span className={`container-task-state state-${item.status}`} aria-hidden="true" />
              <span>
                <strong>{item.title}</strong>
                <small>{item.statusLabel}</small>
              </span>
              <ChevronRight size={14} />
            </button>
          ))}
          {recent.length === 0 && (
            <div className="container-recent-empty">
              <strong>还没有学习任务</strong>
              <span>从首页告诉澄栎，最近想解决什么。</span>
            </div>
          )}
        </div>
      </section>

      <section className="container-sidebar-section container-tools-section" aria-labelledby="common-tools-title">
        <header>
          <p id="common-tools-title" className="section-label">
            常用能力
          </p>
        </header>
        <button
          type="button"
          className={`container-tool-button${props.primaryView === "vocabulary" ? " active" : ""}`}
          onClick={() => props.onOpenView("vocabulary")}
        >
          <Languages size={16} />
          <span>
            <strong>英语单词记忆</strong>
            <small>记忆、复习与语境练习</small>
          </span>
          <ChevronRight size={14} />
        </button>
      </section>

      <button
        type="button"
        className="container-library-note"
        aria-label="打开资料库"
        onClick={() => props.onOpenView("workspace")}
      >
        <Library size={16} />
        <span>
          <strong>资料保存在本机</strong>
          <small>{props.libraryReady ? `${props.localFileCount} 项资料 · 澄栎自动整理` : "设置后自动保存和整理"}</small>
        </span>
        <ChevronRight size={14} />
      </button>
    </>
  );
}
