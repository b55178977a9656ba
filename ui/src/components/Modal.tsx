import { X } from 'lucide-react';
import { useEffect, type ReactNode } from 'react';

export interface ModalProps {
  isOpen: boolean;
  onClose: () => void;
  title: string;
  children?: ReactNode;
  testId?: string;
  /** Escape anywhere in the window closes the dialog; false for one the user may not dismiss. */
  closeOnEscape?: boolean;
  /** Width in px (520 unless given); never wider than the window allows. */
  width?: number;
}

/** A centred dialog over a dimmed page; a closed modal draws nothing. */
export function Modal({ isOpen, onClose, title, children, testId, closeOnEscape = true, width = 520 }: ModalProps) {
  useEffect(() => {
    if (!isOpen || !closeOnEscape) return;
    // A field inside that handles Escape itself (a suggestion list, a nested form) cancels its default.
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !e.defaultPrevented) onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [isOpen, closeOnEscape, onClose]);

  if (!isOpen) return null;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50" data-testid={testId} role="dialog" aria-label={title}>
      <div className="max-w-[90vw] max-h-[85vh] overflow-auto rounded-lg border border-border bg-surface shadow-xl" style={{ width }}>
        <div className="flex items-center justify-between border-b border-border px-4 py-3">
          <h2>{title}</h2>
          <button type="button" className="rounded p-1 text-content-secondary hover:bg-surface-hover" title="Close" onClick={onClose}>
            <X size={16} />
          </button>
        </div>
        <div className="p-4 text-content-secondary">{children}</div>
      </div>
    </div>
  );
}
