// A modal dialog: a full-window backdrop holding one section labelled by its
// heading, with a close icon button. It never closes on Escape or a click
// outside; only its own controls close it.
import { X } from "lucide-react";
import type { ReactNode } from "react";
import { IconButton } from "./IconButton";

export interface ModalDialogProps {
  /** Classes beside "settings-dialog" on the section and beside "dialog-backdrop" on the backdrop. */
  className: string;
  backdropClassName?: string;
  titleId: string;
  eyebrow: string;
  title: string;
  closeTitle: string;
  closeLabel: string;
  onClose(): void;
  children: ReactNode;
}

export function ModalDialog(props: ModalDialogProps) {
  const backdrop = props.backdropClassName === undefined ? "dialog-backdrop" : `dialog-backdrop ${props.backdropClassName}`;
  return (
    <div className={backdrop} role="presentation">
      <section className={`settings-dialog ${props.className}`} role="dialog" aria-modal="true" aria-labelledby={props.titleId}>
        <div className="dialog-heading">
          <div>
            <p className="eyebrow">{props.eyebrow}</p>
            <h2 id={props.titleId}>{props.title}</h2>
          </div>
          <IconButton title={props.closeTitle} label={props.closeLabel} onClick={props.onClose}>
            <X size={18} />
          </IconButton>
        </div>
        {props.children}
      </section>
    </div>
  );
}
