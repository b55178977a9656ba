import { Check, Download, X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { inDesktopWindow } from '../formats/download';

type Ended = { saved: string; ok: boolean };

// A saved file's line goes after a moment; a failure stays until dismissed.
const SAVED_MS = 6000;

/**
 * The desktop window saves downloads without a dialog: this says where each one went, by the
 * name it was saved under, or that it could not be saved. The shell reports each end.
 */
export function DownloadStrip() {
  const [ended, setEnded] = useState<Ended | null>(null);
  useEffect(() => {
    if (!inDesktopWindow()) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onEnd = (e: Event) => {
      const d = (e as CustomEvent<{ name?: unknown; saved?: unknown; ok?: unknown }>).detail ?? {};
      const ok = d.ok === true;
      const name = typeof d.saved === 'string' && d.saved !== '' ? d.saved : typeof d.name === 'string' ? d.name : 'the file';
      setEnded({ saved: name, ok });
      clearTimeout(timer);
      if (ok) timer = setTimeout(() => setEnded(null), SAVED_MS);
    };
    window.addEventListener('ombrix-download', onEnd);
    return () => {
      window.removeEventListener('ombrix-download', onEnd);
      clearTimeout(timer);
    };
  }, []);
  if (ended === null) return null;
  const tone = ended.ok ? 'border-border bg-surface-elevated text-content-secondary' : 'border-red-500/40 bg-red-500/10 text-red-500';
  return (
    <div role="status" className={`flex shrink-0 items-center gap-2 border-b px-3 py-1.5 text-xs ${tone}`} data-testid="download-strip">
      {ended.ok ? <Check size={13} /> : <Download size={13} />}
      <span className="min-w-0 flex-1 truncate">
        {ended.ok ? `Saved "${ended.saved}" in your Downloads folder` : `"${ended.saved}" could not be saved in your Downloads folder`}
      </span>
      <button type="button" className="rounded px-2 py-0.5 hover:bg-surface-hover" title="Dismiss" onClick={() => setEnded(null)}>
        <X size={12} />
      </button>
    </div>
  );
}
