// A modal dialog: a full-window backdrop holding one section labelled by its
// heading, with a close icon button or, for dialogs that close only through
// their actions, an icon in its place. It never closes on Escape or a click
// outside; only its own controls close it.
import { X } from "lucide-react";
import type { ReactNode } from "react";
import { IconButton } from "./IconButton";

interface ModalDialogBase {
  /** Classes beside "settings-dialog" on the section (the whole class list with `ownClass`). */
  className: string;
  ownClass?: boolean;
  backdropClassName?: string;
  /** The backdrop of a dialog that must be answered is not marked as presentation. */
  backdropRole?: "presentation" | null;
  /** `data-*` attributes of the section. */
  data?: Record<`data-${string}`, string>;
  titleId: string;
  eyebrow: string;
  title: string;
  children: ReactNode;
}

interface ClosableDialog extends ModalDialogBase {
  closeTitle: string;
  closeLabel: string;
  onClose(): void;
}

interface DecorativeDialog extends ModalDialogBase {
  /** Shown where a closable dialog has its close button (hidden from assistive technology). */
  icon: ReactNode;
}

export type ModalDialogProps = ClosableDialog | DecorativeDialog;

export function ModalDialog(props: ModalDialogProps) {
  const backdrop = props.backdropClassName === undefined ? "dialog-backdrop" : `dialog-backdrop ${props.backdropClassName}`;
  const sectionClass = props.ownClass === true ? props.className : `settings-dialog ${props.className}`;
  const role = props.backdropRole === undefined ? "presentation" : (props.backdropRole ?? undefined);
  return (
    <div className={backdrop} role={role}>
      <section className={sectionClass} role="dialog" aria-modal="true" aria-labelledby={props.titleId} {...props.data}>
        <div className="dialog-heading">
          <div>
            <p className="eyebrow">{props.eyebrow}</p>
            <h2 id={props.titleId}>{props.title}</h2>
          </div>
          {"onClose" in props ? (
            <IconButton title={props.closeTitle} label={props.closeLabel} onClick={props.onClose}>
              <X size={18} />
            </IconButton>
          ) : (
            <span className="dialog-heading-icon" aria-hidden="true">
              {props.icon}
            </span>
          )}
        </div>
        {props.children}
      </section>
    </div>
  );
}
