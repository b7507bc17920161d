// Plays one lesson: its scenes, then its checkpoints as a short self-test.
// The position and the answers live only as long as the view and start over
// for another lesson.
import "./InteractiveLessonView.css";
import { useState } from "react";
import type { InteractiveLesson } from "@quorvellin/skills";
import { VisualLessonCanvas } from "./VisualLessonCanvas";
import { lessonScenes, nextButtonText, optionMark } from "./lessonPositions";

type Checkpoint = InteractiveLesson["checkpoints"][number];

interface Progress {
  lesson: InteractiveLesson;
  position: number;
  answers: ReadonlyMap<number, number>;
}

function CheckpointArticle(props: {
  checkpoint: Checkpoint;
  number: number;
  chosen: number | undefined;
  closingPrompt: string | null;
  onChoose: (option: number) => void;
}) {
  const { checkpoint, chosen } = props;
  const feedback =
    chosen === undefined
      ? "选择一个答案，澄栎会立即解释。"
      : `${chosen === checkpoint.correctIndex ? "理解正确。" : "再看一步。"}${checkpoint.explanation}`;
  return (
    <article className="interactive-lesson-step interactive-lesson-quiz">
      <div className="interactive-lesson-stage-heading">
        <span>测</span>
        <div>
          <small>理解检查 {props.number}</small>
          <h2>{checkpoint.prompt}</h2>
        </div>
      </div>
      <div className="interactive-lesson-options">
        {checkpoint.options.map((option, index) => (
          <button
            type="button"
            key={index}
            className={optionMark(index, chosen, checkpoint.correctIndex) || undefined}
            onClick={() => props.onChoose(index)}
          >
            {option}
          </button>
        ))}
      </div>
      <p className="interactive-lesson-feedback" role="status">
        {feedback}
      </p>
      {props.closingPrompt === null ? null : <p className="interactive-lesson-closing">{props.closingPrompt}</p>}
    </article>
  );
}

export interface InteractiveLessonViewProps {
  lesson: InteractiveLesson;
}

export function InteractiveLessonView({ lesson }: InteractiveLessonViewProps) {
  const [stored, setProgress] = useState<Progress>(() => ({ lesson, position: 0, answers: new Map() }));
  // Another lesson starts over at its first scene with no answers.
  const progress = stored.lesson === lesson ? stored : { lesson, position: 0, answers: new Map<number, number>() };
  if (progress !== stored) setProgress(progress);

  const scenes = lessonScenes(lesson);
  const count = scenes.length + lesson.checkpoints.length;
  const position = Math.min(Math.max(progress.position, 0), count - 1);
  const moveTo = (next: number) =>
    setProgress({ ...progress, position: Math.min(Math.max(next, 0), count - 1) });
  const choose = (checkpoint: number, option: number) =>
    setProgress({ ...progress, answers: new Map(progress.answers).set(checkpoint, option) });

  const scene = position < scenes.length ? scenes[position] : undefined;
  const checkpointIndex = position - scenes.length;
  const checkpoint = scene === undefined ? lesson.checkpoints[checkpointIndex] : undefined;

  return (
    <div className="interactive-lesson-player">
      <header className="interactive-lesson-player-header">
        <span>澄栎 · 可视化讲解</span>
        <h1>{lesson.title}</h1>
        <p>{lesson.introduction}</p>
        <div className="interactive-lesson-progress">
          <div aria-hidden="true">
            <span style={{ width: `${((position + 1) / count) * 100}%` }} />
          </div>
          <small>
            {position + 1} / {count}
          </small>
        </div>
      </header>
      <main className="interactive-lesson-stage" aria-live="polite">
        {scene !== undefined ? (
          <article className="interactive-lesson-step" key={position}>
            <div className="interactive-lesson-stage-heading">
              <span>{position + 1}</span>
              <div>
                <h2>{scene.title}</h2>
                <p>{scene.explanation}</p>
              </div>
            </div>
            <VisualLessonCanvas visual={scene.visual} />
          </article>
        ) : checkpoint !== undefined ? (
          <CheckpointArticle
            key={position}
            checkpoint={checkpoint}
            number={checkpointIndex + 1}
            chosen={progress.answers.get(checkpointIndex)}
            closingPrompt={checkpointIndex === lesson.checkpoints.length - 1 ? lesson.closingPrompt : null}
            onChoose={(option) => choose(checkpointIndex, option)}
          />
        ) : null}
      </main>
      <footer className="interactive-lesson-navigation">
        <button type="button" disabled={position === 0} onClick={() => moveTo(position - 1)}>
          上一步
        </button>
        <button type="button" className="primary" disabled={position === count - 1} onClick={() => moveTo(position + 1)}>
          {nextButtonText(position, scenes.length, count)}
        </button>
      </footer>
    </div>
  );
}
