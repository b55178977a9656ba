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
}
