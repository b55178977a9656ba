// Hands a document to the page's download facility: a temporary link, clicked and removed.

function saveBlob(filename: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = filename;
  a.style.display = 'none';
  document.body.appendChild(a);
  a.click();
  a.remove();
  // Some web views read the blob after the click returns; release it a moment later.
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

/** Downloads a document as JSON (text as it stands, anything else with 2-space indentation). */
export function downloadJson(filename: string, document: unknown): void {
  const text = typeof document === 'string' ? document : JSON.stringify(document, null, 2);
  const name = filename.endsWith('.json') ? filename : `${filename}.json`;
  saveBlob(name, new Blob([text], { type: 'application/json' }));
}

/** Downloads a text under the given file name and type. */
export function downloadText(filename: string, text: string, mime: string): void {
  saveBlob(filename, new Blob([text], { type: mime }));
}

/** Whether the page runs in the desktop window, whose shell saves downloads unasked. */
export const inDesktopWindow = () => typeof location !== 'undefined' && location.protocol === 'ombrix:';

/**
 * In the desktop window: resolves when the shell reports the end of the next download, true
 * when it was saved, false when it failed, null when no report came within `timeoutMs`. Call
 * it before the click that starts the download.
 */
export function nextDownloadEnd(timeoutMs: number): Promise<boolean | null> {
  return new Promise((resolve) => {
    const done = (ok: boolean | null) => {
      window.removeEventListener('ombrix-download', onEnd);
      clearTimeout(timer);
      resolve(ok);
    };
    const onEnd = (e: Event) => done((e as CustomEvent<{ ok?: unknown }>).detail?.ok === true);
    const timer = setTimeout(() => done(null), timeoutMs);
    window.addEventListener('ombrix-download', onEnd);
  });
}
