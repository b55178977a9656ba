import { Loader2, X } from 'lucide-react';
import type { ReactNode } from 'react';
import { useEscape, type EscapeOptions } from '../components/useEscape';

/** The look every dialog box shares; each adds its own size and layout. */
export const PANEL_LOOK = 'rounded-lg border border-border bg-surface shadow-xl';

export interface DialogFrameProps {
  label: string;
  testId: string;
  onClose: () => void;
  children: ReactNode;
  /** Closed, it draws nothing. */
  isOpen?: boolean;
  /** How Escape closes it (`active: false` while typed work would be lost). */
  escape?: EscapeOptions;
  /** The dimmed page: its layer, shade and margin. */
  overlayClassName?: string;
  /** The box's layout and look. */
  panel?: string;
  /** The box's size. */
  className?: string;
}

/** A dialog over a dimmed page: the box centred, closed by Escape; the dialog draws its own header. */
export function DialogFrame({
  label,
  testId,
  children,
  onClose,
  isOpen = true,
  escape = {},
  overlayClassName = 'z-50 bg-black/50 p-4',
  panel = `flex max-h-full max-w-full flex-col overflow-hidden text-content-primary ${PANEL_LOOK}`,
  className = 'h-[80vh] w-[1000px]',
}: DialogFrameProps) {
  useEscape(onClose, { ...escape, active: isOpen && (escape.active ?? true) });
  if (!isOpen) return null;
  return (
    <div className={`fixed inset-0 flex items-center justify-center ${overlayClassName}`} role="dialog" aria-label={label} data-testid={testId}>
      <div className={`${panel} ${className}`}>{children}</div>
    </div>
  );
}

/** A dialog's title row: what the dialog puts in it, then the close button. */
export function DialogHeader({
  onClose,
  closeTitle = 'Close',
  className = 'flex items-center gap-3 border-b border-border px-4 py-3',
  closeClassName = iconBtn,
  closeTestId,
  iconSize = 16,
  children,
}: {
  onClose: () => void;
  closeTitle?: string;
  className?: string;
  closeClassName?: string;
  closeTestId?: string;
  iconSize?: number;
  children: ReactNode;
}) {
  return (
    <div className={className}>
      {children}
      <button type="button" className={closeClassName} title={closeTitle} onClick={onClose} data-testid={closeTestId}>
        <X size={iconSize} />
      </button>
    </div>
  );
}

/** A dialog's form: Enter in a field submits it, and the page does not reload. */
export function DialogForm({ className, onSubmit, children }: { className: string; onSubmit: () => void; children: ReactNode }) {
  return (
    <form
      className={className}
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit();
      }}
    >
      {children}
    </form>
  );
}

/** Cancel and the submit button at the foot of a form; while `busy` the button spins and says so. */
export function FormButtons({
  onCancel,
  submitLabel,
  busy = false,
  busyLabel,
  disabled = false,
  testId,
}: {
  onCancel: () => void;
  submitLabel: string;
  busy?: boolean;
  busyLabel?: string;
  disabled?: boolean;
  testId?: string;
}) {
  return (
    <div className="flex justify-end gap-2">
      <button type="button" className={plainBtn} onClick={onCancel}>
        Cancel
      </button>
      <button type="submit" className={primaryBtn} disabled={disabled} data-testid={testId}>
        {busy && <Loader2 size={13} className="animate-spin" />}
        {busy ? busyLabel : submitLabel}
      </button>
    </div>
  );
}

/**
 * A form drawn over its dialog (cookie form, create form, route form): its title with a
 * close button, the fields, then Cancel and the submit button.
 */
export function SubForm({
  label,
  testId,
  submitLabel,
  children,
  onSubmit,
  onCancel,
}: {
  label: string;
  testId: string;
  submitLabel: string;
  children: ReactNode;
  onSubmit: () => void;
  onCancel: () => void;
}) {
  // A form over the dialog closes alone; the dialog under it stays.
  return (
    <DialogFrame
      label={label}
      testId={testId}
      onClose={onCancel}
      escape={{ capture: true }}
      overlayClassName="z-[60] bg-black/40 p-4"
      panel={`flex max-h-full max-w-full flex-col overflow-auto text-xs text-content-primary ${PANEL_LOOK}`}
      className="w-[460px]"
    >
      <DialogForm className="flex flex-col gap-3 p-4" onSubmit={onSubmit}>
        <DialogHeader className="flex items-center justify-between" onClose={onCancel} iconSize={14}>
          <h3 className="text-sm font-semibold">{label}</h3>
        </DialogHeader>
        {children}
        <FormButtons onCancel={onCancel} submitLabel={submitLabel} />
      </DialogForm>
    </DialogFrame>
  );
}

export const inputCls = 'w-full rounded border border-border bg-surface-input px-2 py-1.5 text-xs outline-none focus:border-brand';
export const primaryBtn = 'flex items-center gap-1 rounded bg-brand px-3 py-1.5 text-xs font-semibold text-white hover:bg-brand-hover disabled:opacity-50';
export const plainBtn = 'flex items-center gap-1 rounded border border-border px-3 py-1.5 text-xs hover:bg-surface-hover disabled:opacity-50';
export const iconBtn = 'rounded p-1 text-content-secondary hover:bg-surface-hover disabled:opacity-50';
