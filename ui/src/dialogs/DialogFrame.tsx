import { X } from 'lucide-react';
import { useEffect, type ReactNode } from 'react';

/** Escape anywhere in the window runs `onEscape`, unless something inside took the key first. */
function useEscape(onEscape: () => void, capture = false) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      // A form over the dialog closes alone; the dialog under it stays.
      if (capture) e.preventDefault();
      onEscape();
    };
    window.addEventListener('keydown', onKey, capture);
    return () => window.removeEventListener('keydown', onKey, capture);
  }, [onEscape, capture]);
}

/** The dimmed page and the box of a large tool dialog; the dialog draws its own header. */
export function DialogFrame({ label, testId, children, onClose, className = 'h-[80vh] w-[1000px]' }: { label: string; testId: string; children: ReactNode; onClose: () => void; className?: string }) {
  useEscape(onClose);
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4" role="dialog" aria-label={label} data-testid={testId}>
      <div className={`flex max-h-full max-w-full flex-col overflow-hidden rounded-lg border border-border bg-surface text-content-primary shadow-xl ${className}`}>{children}</div>
    </div>
  );
}

/**
 * A form drawn over its dialog (cookie form, create form, route form): its title with a
 * close button, the fields, then Cancel and the submit button.
 */
export function SubForm({ label, testId, submitLabel, children, onSubmit, onCancel }: { label: string; testId: string; submitLabel: string; children: ReactNode; onSubmit: () => void; onCancel: () => void }) {
  useEscape(onCancel, true);
  return (
    <div className="fixed inset-0 z-[60] flex items-center justify-center bg-black/40 p-4" role="dialog" aria-label={label} data-testid={testId}>
      <form
        className="flex max-h-full w-[460px] max-w-full flex-col gap-3 overflow-auto rounded-lg border border-border bg-surface p-4 text-xs text-content-primary shadow-xl"
        onSubmit={(e) => {
          e.preventDefault();
          onSubmit();
        }}
      >
        <div className="flex items-center justify-between">
          <h3 className="text-sm font-semibold">{label}</h3>
          <button type="button" className={iconBtn} title="Close" onClick={onCancel}>
            <X size={14} />
          </button>
        </div>
        {children}
        <div className="flex justify-end gap-2">
          <button type="button" className={plainBtn} onClick={onCancel}>
            Cancel
          </button>
          <button type="submit" className={primaryBtn}>
            {submitLabel}
          </button>
        </div>
      </form>
    </div>
  );
}

export const inputCls = 'w-full rounded border border-border bg-surface-input px-2 py-1.5 text-xs outline-none focus:border-brand';
export const primaryBtn = 'flex items-center gap-1 rounded bg-brand px-3 py-1.5 text-xs font-semibold text-white hover:bg-brand-hover disabled:opacity-50';
export const plainBtn = 'flex items-center gap-1 rounded border border-border px-3 py-1.5 text-xs hover:bg-surface-hover disabled:opacity-50';
export const iconBtn = 'rounded p-1 text-content-secondary hover:bg-surface-hover disabled:opacity-50';
