// Today's review: the current word in one of three modes, pronunciation with
// an accent, shadowing, the answer and a rating on four levels.
import {
  CircleAlert,
  CircleCheck,
  Eye,
  Keyboard,
  ListPlus,
  LoaderCircle,
  Quote,
  Sparkles,
  Square,
  Volume2,
} from "lucide-react";
import type { LucideIcon } from "lucide-react";
import type { ReviewRating, VocabularyItemRecord } from "@quorvellin/contracts";
import { EnglishShadowingPractice } from "./EnglishShadowingPractice";
import type { ShadowingMedia } from "./shadowingRecorder";
import { vocabularyPracticeModes, vocabularyRatingOptions } from "./vocabularyModel";
import type { EnglishAccent, VocabularyDerived, VocabularyPracticeMode, VocabularyViewState } from "./vocabularyModel";
import type { StatePatch, VocabularyServices } from "./vocabularyServices";

const modeIcons: Record<VocabularyPracticeMode, LucideIcon> = { meaning: Eye, spelling: Keyboard, cloze: ListPlus };

export interface VocabularyReviewPanelProps {
  state: VocabularyViewState;
  derived: VocabularyDerived;
  cloze: string | undefined;
  desktopRuntime: boolean;
  services: VocabularyServices;
  shadowingMedia?: ShadowingMedia;
  update: (patch: StatePatch) => void;
  onTogglePronunciation: (text: string) => void;
  onCheckSpelling: () => void;
  onRate: (rating: ReviewRating) => void;
}

function SpeechButton({ text, label, speakingText, onToggle }: { text: string; label: string; speakingText: string; onToggle: (text: string) => void }) {
  return (
    <button type="button" onClick={() => onToggle(text)}>
      {speakingText === text ? <Square size={14} /> : <Volume2 size={14} />}
      {label}
    </button>
  );
}

function ReviewCard({ item, props }: { item: VocabularyItemRecord; props: VocabularyReviewPanelProps }) {
  const { state, cloze, update, services, onTogglePronunciation } = props;
  const meaningMode = state.practiceMode === "meaning";
  const shadowingTarget = item.sourceSentence ?? item.term;
  const setAccent = (accent: EnglishAccent) => {
    services.stopSpeechPlayback();
    update({ speakingText: "", accent });
  };
  return (
    <article className={`vocabulary-review-card${state.answerVisible ? " answer-visible" : ""}`}>
      {meaningMode ? (
        <div className="vocabulary-word-heading">
          <span>{item.partOfSpeech ?? "生词"}</span>
          <h4>{item.term}</h4>
          {item.phonetic !== undefined && <p>{item.phonetic}</p>}
        </div>
      ) : (
        <div className="vocabulary-spelling-prompt">
          <span>{state.practiceMode === "cloze" ? "根据语境填写缺失词" : "根据含义拼出单词"}</span>
          <strong>{state.practiceMode === "cloze" && cloze !== undefined ? cloze : item.meaning}</strong>
        </div>
      )}
      {meaningMode && (
        <div className="vocabulary-speech-actions">
          <span className="vocabulary-accent-toggle" role="group" aria-label="英语发音口音">
            {(["en-GB", "en-US"] as const).map((accent) => (
              <button
                key={accent}
                type="button"
                className={state.accent === accent ? "active" : undefined}
                aria-pressed={state.accent === accent}
                onClick={() => setAccent(accent)}
              >
                {accent === "en-GB" ? "英音" : "美音"}
              </button>
            ))}
          </span>
          <SpeechButton text={item.term} label="朗读单词" speakingText={state.speakingText} onToggle={onTogglePronunciation} />
          {item.sourceSentence !== undefined && (
            <SpeechButton text={item.sourceSentence} label="朗读原句" speakingText={state.speakingText} onToggle={onTogglePronunciation} />
          )}
        </div>
      )}
      {meaningMode && item.sourceSentence !== undefined && (
        <blockquote>
          <Quote size={16} />
          {item.sourceSentence}
        </blockquote>
      )}
      {meaningMode && (
        <EnglishShadowingPractice
          key={`${item.id}\u0000${shadowingTarget}`}
          target={shadowingTarget}
          desktopRuntime={props.desktopRuntime}
          onPlayReference={() => onTogglePronunciation(shadowingTarget)}
          transcriber={services}
          media={props.shadowingMedia}
        />
      )}
      {state.answerVisible ? (
        <div className="vocabulary-answer">
          {state.spellingCorrect !== null && (
            <div className={`vocabulary-spelling-result ${state.spellingCorrect ? "correct" : "incorrect"}`}>
              {state.spellingCorrect ? <CircleCheck size={16} /> : <CircleAlert size={16} />}
              {state.spellingCorrect ? "拼写正确" : `正确拼写：${item.term}。本次只能选择“忘记了”或“有点模糊”。`}
            </div>
          )}
          <span>当前语境中的含义</span>
          <strong>{item.meaning}</strong>
          {item.sourceTitle !== undefined && <small>来源：{item.sourceTitle}</small>}
          <div className="vocabulary-rating-grid" aria-label="本次掌握情况">
            {vocabularyRatingOptions.map((option) => (
              <button
                key={option.rating}
                type="button"
                className={option.rating}
                disabled={
                  state.reviewing ||
                  (state.spellingCorrect === false && (option.rating === "recalled" || option.rating === "mastered"))
                }
                onClick={() => props.onRate(option.rating)}
              >
                {state.reviewing ? <LoaderCircle size={15} className="spin" /> : <span>{option.label}</span>}
                <small>{option.detail}</small>
              </button>
            ))}
          </div>
        </div>
      ) : meaningMode ? (
        <button type="button" className="vocabulary-reveal-button" onClick={() => update({ answerVisible: true })}>
          <Eye size={18} />
          想好含义后，显示答案
        </button>
      ) : (
        <div className="vocabulary-spelling-entry">
          <label htmlFor="vocabulary-spelling-answer">你的拼写</label>
          <div>
            <input
              id="vocabulary-spelling-answer"
              autoComplete="off"
              spellCheck={false}
              value={state.spellingAnswer}
              onChange={(event) => update({ spellingAnswer: event.target.value })}
              onKeyDown={(event) => {
                if (event.key === "Enter") props.onCheckSpelling();
              }}
            />
            <button type="button" disabled={state.spellingAnswer.trim() === ""} onClick={props.onCheckSpelling}>
              <Keyboard size={16} />
              核对答案
            </button>
          </div>
        </div>
      )}
    </article>
  );
}

export function VocabularyReviewPanel(props: VocabularyReviewPanelProps) {
  const { state, derived, cloze, update } = props;
  const { currentItem, dueItems, activeItems } = derived;
  return (
    <section className="vocabulary-review-panel">
      <header>
        <div>
          <span className="vocabulary-section-label">
            <Sparkles size={14} />
            今日复习
          </span>
          <h3>{dueItems.length > 0 ? `还有 ${dueItems.length} 个词` : "今天的复习已完成"}</h3>
        </div>
        {currentItem !== undefined && <span className="vocabulary-progress-chip">第 1 / {dueItems.length} 个</span>}
      </header>
      {currentItem !== undefined && (
        <div className="vocabulary-practice-switch" aria-label="复习方式">
          {vocabularyPracticeModes.map(({ mode, label }) => {
            const Icon = modeIcons[mode];
            const unavailable = mode === "cloze" && cloze === undefined;
            return (
              <button
                key={mode}
                type="button"
                className={state.practiceMode === mode ? "active" : undefined}
                aria-pressed={state.practiceMode === mode}
                disabled={unavailable}
                title={unavailable ? "加入包含该单词的原句后可使用" : undefined}
                onClick={() => update({ practiceMode: mode })}
              >
                <Icon size={14} />
                {label}
              </button>
            );
          })}
        </div>
      )}
      {state.loading ? (
        <div className="vocabulary-empty">
          <LoaderCircle size={26} className="spin" />
          <strong>正在读取生词本</strong>
        </div>
      ) : currentItem !== undefined ? (
        <ReviewCard item={currentItem} props={props} />
      ) : (
        <div className="vocabulary-empty complete">
          <CircleCheck size={30} />
          <strong>{activeItems.length === 0 ? "先加入第一个真实生词" : "本轮复习完成"}</strong>
          <span>
            {activeItems.length === 0
              ? "从课文、试卷或阅读材料中选择一个刚遇到的词。"
              : "下一次复习会根据本次记忆情况自动出现。"}
          </span>
        </div>
      )}
    </section>
  );
}
