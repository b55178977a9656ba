import { loader } from '@monaco-editor/react';

/** Where the page's own copy of the editor lives (written into dist by the build). */
export function monacoBaseUrl(base: string = document.baseURI): string {
  return new URL('monaco/vs', base).href;
}

let configured = false;

// Must run before the first editor mounts, or the loader falls back to its default CDN.
export function configureMonaco(): void {
  if (configured) return;
  configured = true;
  loader.config({ paths: { vs: monacoBaseUrl() } });
  // An editor that goes away while the editor's worker still works for it (a body kind switched,
  // a tab closed) cancels that work, and the editor leaves the cancellation unhandled: it is no
  // failure of the page's.
  if (typeof window !== 'undefined') {
    const cancelled = (r: unknown) => r instanceof Error && r.name === 'Canceled' && r.message === 'Canceled';
    window.addEventListener('unhandledrejection', (e) => {
      if (cancelled(e.reason)) e.preventDefault();
    });
    window.addEventListener('error', (e) => {
      if (cancelled(e.error)) e.preventDefault();
    });
  }
}
