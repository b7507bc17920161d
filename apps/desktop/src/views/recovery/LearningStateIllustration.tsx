// The small decorative picture of the welcome card and the empty states.
import "./LearningStateIllustration.css";
import { BookOpen, Check, GraduationCap, Sparkles } from "lucide-react";

export interface LearningStateIllustrationProps {
  variant: "welcome" | "empty" | "experts";
  compact?: boolean;
}

export function LearningStateIllustration({ variant, compact = false }: LearningStateIllustrationProps) {
  const Book = variant === "experts" ? GraduationCap : BookOpen;
  return (
    <div
      className={`learning-state-illustration learning-state-${variant}${compact ? " compact" : ""}`}
      aria-hidden="true"
    >
      <span className="learning-orbit orbit-one" />
      <span className="learning-orbit orbit-two" />
      <span className="learning-illustration-card card-one">
        <Check size={12} />
      </span>
      <span className="learning-illustration-card card-two">
        <Sparkles size={12} />
      </span>
      <span className="learning-illustration-book">
        <Book size={31} />
      </span>
      <span className="learning-illustration-base" />
    </div>
  );
}
