import { useEffect } from 'react';

export interface EscapeOptions {
  /** Listens only while true. */
  active?: boolean;
  /** Hears the key before the dialog under it, and takes it, so that one stays open. */
  capture?: boolean;
  /** Runs even when a field inside (a suggestion list, a form over the dialog) took the key first. */
  evenIfTaken?: boolean;
}

/** Escape anywhere in the window runs `onEscape`, unless something inside took the key first. */
export function useEscape(onEscape: () => void, { active = true, capture = false, evenIfTaken = false }: EscapeOptions = {}): void {
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || (e.defaultPrevented && !evenIfTaken)) return;
      if (capture) e.preventDefault();
      onEscape();
    };
    window.addEventListener('keydown', onKey, capture);
    return () => window.removeEventListener('keydown', onKey, capture);
  }, [onEscape, active, capture, evenIfTaken]);
}
