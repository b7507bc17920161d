// The student's English word notebook: words kept with the sentence they were
// met in, reviewed on a spaced schedule, pronounced, shadowed and looked up in
// an official pack. One instance serves the current student.
import "./VocabularyMemoryView.css";
import {
  BookMarked,
  Brain,
  CalendarClock,
  ChevronRight,
  CircleAlert,
  CircleCheck,
  Languages,
  RotateCcw,
} from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { ReviewRating } from "@quorvellin/contracts";
import { clozeSentence } from "@quorvellin/domain";
import type { KnowledgePackSearchHit } from "../../infrastructure/nativeCommandTypes";
import { createCurrentGuard } from "./currentGuard";
import { KnowledgePackPanel } from "./KnowledgePackPanel";
import {
  addPackEntryToVocabulary,
  discoverKnowledgePack,
  installKnowledgePackFromCatalog,
  removeKnowledgePack,
  searchKnowledgePack,
} from "./knowledgePackFlows";
import type { ShadowingMedia } from "./shadowingRecorder";
import { VocabularyAddPanel } from "./VocabularyAddPanel";
import {
  addSingleVocabularyItem,
  addVocabularyList,
  checkSpellingAnswer,
  loadVocabularyItems,
  recordVocabularyRating,
  togglePronunciation,
} from "./vocabularyFlows";
import { deriveVocabulary, formatNextReviewTime, initialVocabularyState, phaseLabels } from "./vocabularyModel";
import type { VocabularyDerived, VocabularyViewState } from "./vocabularyModel";
import { VocabularyReviewPanel } from "./VocabularyReviewPanel";
import type { StatePatch, VocabularyContext, VocabularyServices } from "./vocabularyServices";

export interface VocabularyMemoryViewProps {
  workspaceId: string;
  studentId: string;
  studentName: string;
  desktopRuntime: boolean;
  services: VocabularyServices;
  /** The page's microphone and recorder unless a test replaces them. */
  shadowingMedia?: ShadowingMedia;
}

const libraryLimit = 40;
/** A row's height as drawn, for the list's placeholder while out of view. */
const rowHeight = 55;

export function WordList({ state, derived }: { state: VocabularyViewState; derived: VocabularyDerived }) {
  const { activeItems, currentItem } = derived;
  const masked = state.practiceMode !== "meaning" && !state.answerVisible;
  const now = new Date();
  const rows = activeItems.slice(0, libraryLimit);
  return (
    <section className="vocabulary-library-panel">
      <header>
        <div>
          <span className="vocabulary-section-label">
            <BookMarked size={14} />
            个人词库
          </span>
          <h3>按下次复习时间排列</h3>
        </div>
        <span>{activeItems.length} 个词</span>
      </header>
      <div className="vocabulary-library-list" style={{ containIntrinsicSize: `auto ${rows.length * rowHeight}px` }}>
        {rows.map((item) => (
          <article key={item.id}>
            <span className={`vocabulary-phase phase-${item.schedule.phase}`}>{phaseLabels[item.schedule.phase]}</span>
            <div>
              <strong>{masked && item.id === currentItem?.id ? "••••••" : item.term}</strong>
              <span>{item.sourceTitle ?? (item.sourceSentence !== undefined ? "保留了原句" : "已收录于个人词库")}</span>
            </div>
            <small>{formatNextReviewTime(item.schedule.dueAt, now)}</small>
            <ChevronRight size={15} />
          </article>
        ))}
      </div>
      {!state.loading && activeItems.length === 0 && (
        <div className="vocabulary-library-empty">
          <RotateCcw size={20} />
          <span>加入生词后，复习记录会一直保存在当前学生空间。</span>
        </div>
      )}
    </section>
  );
}

export function VocabularyMemoryView({
  workspaceId,
  studentId,
  studentName,
  desktopRuntime,
  services,
  shadowingMedia,
}: VocabularyMemoryViewProps) {
  const [state, setState] = useState(() => initialVocabularyState(desktopRuntime));
  const stateRef = useRef(state);
  const update = useCallback((patch: StatePatch) => {
    const current = stateRef.current;
    const changes = typeof patch === "function" ? patch(current) : patch;
    // A patch that changes nothing draws nothing: resets run on every load.
    const members = Object.keys(changes) as (keyof VocabularyViewState)[];
    if (members.every((member) => Object.is(changes[member], current[member]))) return;
    const next = { ...current, ...changes };
    stateRef.current = next;
    setState(next);
  }, []);

  const context: VocabularyContext = {
    workspaceId,
    studentId,
    desktopRuntime,
    services,
    get: () => stateRef.current,
    update,
    newId: () => crypto.randomUUID(),
    confirm: (message) => window.confirm(message),
  };
  const contextRef = useRef(context);
  contextRef.current = context;

  const derived = useMemo(() => deriveVocabulary(state.items), [state.items]);
  const { currentItem } = derived;
  const cloze = currentItem === undefined ? undefined : clozeSentence(currentItem);

  useEffect(() => {
    const guard = createCurrentGuard();
    void loadVocabularyItems(contextRef.current, guard);
    return () => guard.dispose();
  }, [desktopRuntime, studentId, workspaceId]);

  useEffect(() => {
    const guard = createCurrentGuard();
    void discoverKnowledgePack(contextRef.current, guard);
    return () => guard.dispose();
  }, [desktopRuntime]);

  useEffect(() => () => contextRef.current.services.stopSpeechPlayback(), []);

  useEffect(() => {
    update({ answerVisible: false, spellingAnswer: "", spellingCorrect: null });
  }, [currentItem?.id, state.practiceMode, update]);

  useEffect(() => {
    if (currentItem !== undefined && state.practiceMode === "cloze" && cloze === undefined) {
      update({ practiceMode: "spelling" });
    }
  }, [currentItem, cloze, state.practiceMode, update]);

  const run = (flow: (context: VocabularyContext) => Promise<void> | void) => () => void flow(contextRef.current);
  const onTogglePronunciation = (text: string) => togglePronunciation(contextRef.current, text);
  const onRate = (rating: ReviewRating) => void recordVocabularyRating(contextRef.current, currentItem, rating);
  const onAddEntry = (hit: KnowledgePackSearchHit) => void addPackEntryToVocabulary(contextRef.current, hit);

  const activeCount = derived.activeItems.length;
  const dueCount = derived.dueItems.length;
  const focused = currentItem !== undefined && state.practiceMode !== "meaning";

  return (
    <div className="vocabulary-memory-view">
      <section className="vocabulary-hero">
        <div className="vocabulary-hero-copy">
          <span className="vocabulary-kicker">
            <Languages size={15} />
            英语词汇记忆
          </span>
          <h2>记住在真实学习中遇到的词</h2>
          <p>保留单词出现时的原句，再根据 {studentName} 的真实掌握情况安排复习。</p>
        </div>
        <div className="vocabulary-stat-grid" aria-label="词汇记忆概览">
          <div>
            <BookMarked size={18} />
            <strong>{activeCount}</strong>
            <span>个人词库</span>
          </div>
          <div className={dueCount > 0 ? "attention" : undefined}>
            <CalendarClock size={18} />
            <strong>{dueCount}</strong>
            <span>今天待复习</span>
          </div>
          <div>
            <Brain size={18} />
            <strong>{activeCount === 0 ? "—" : `${derived.firstRoundCount}/${activeCount}`}</strong>
            <span>已完成首轮</span>
          </div>
        </div>
      </section>
      {(state.errorText !== "" || state.successText !== "") && (
        <div className={`vocabulary-feedback ${state.errorText !== "" ? "error" : "success"}`} role="status">
          {state.errorText !== "" ? <CircleAlert size={17} /> : <CircleCheck size={17} />}
          <span>{state.errorText !== "" ? state.errorText : state.successText}</span>
        </div>
      )}
      <KnowledgePackPanel
        state={state}
        desktopRuntime={desktopRuntime}
        update={update}
        onInstall={run(installKnowledgePackFromCatalog)}
        onRemove={run(removeKnowledgePack)}
        onSearch={run(searchKnowledgePack)}
        onAddEntry={onAddEntry}
        onTogglePronunciation={onTogglePronunciation}
      />
      <div className={`vocabulary-main-grid${focused ? " focused-practice" : ""}`}>
        <VocabularyReviewPanel
          state={state}
          derived={derived}
          cloze={cloze}
          desktopRuntime={desktopRuntime}
          services={services}
          shadowingMedia={shadowingMedia}
          update={update}
          onTogglePronunciation={onTogglePronunciation}
          onCheckSpelling={() => checkSpellingAnswer(contextRef.current, currentItem)}
          onRate={onRate}
        />
        <VocabularyAddPanel
          state={state}
          update={update}
          onAddSingle={run(addSingleVocabularyItem)}
          onAddList={run(addVocabularyList)}
        />
      </div>
      <WordList state={state} derived={derived} />
    </div>
  );
}
