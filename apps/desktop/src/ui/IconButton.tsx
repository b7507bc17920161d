// A button that shows only an icon: its title is the tooltip, its label what
// assistive technology reads; `pressed` marks a toggle's state.
import type { ReactNode } from "react";

export interface IconButtonProps {
  title: string;
  label: string;
  /** Classes beside "icon-button", such as "compact" or "active". */
  className?: string;
  pressed?: boolean;
  onClick(): void;
  children: ReactNode;
}

export function IconButton({ title, label, className, pressed, onClick, children }: IconButtonProps) {
  return (
    <button
      type="button"
      className={className === undefined || className === "" ? "icon-button" : `icon-button ${className}`}
      title={title}
      aria-label={label}
      aria-pressed={pressed}
      onClick={onClick}
    >
      {children}
    </button>
  );
}
