import { FileUp, Loader2 } from 'lucide-react';
import { useRef, type DragEvent } from 'react';
import { create } from 'zustand';
import { useShallow } from 'zustand/react/shallow';
import { parseCurl } from '../formats/curl';
import { DialogFrame, DialogHeader, PANEL_LOOK } from './DialogFrame';
import { importCurlIntoNewTab, importDocument } from './importFlow';

export interface ImportDialogProps {
  isOpen: boolean;
  onClose: () => void;
}

type Mode = 'file' | 'json' | 'curl';

interface ImportDialogState {
  mode: Mode;
  curlText: string;
  jsonText: string;
  error: string;
  success: string;
  busy: boolean;
  dragOver: boolean;
  /** Requests stored so far by the import under way. */
  progress: number;
  /** Requests the import under way makes in all, when it knows. */
  progressTotal: number | null;
}

// Lives as long as the page: closing and reopening shows the same mode, texts and messages.
export const useImportDialogState = create<ImportDialogState>()(() => ({
  mode: 'file',
  curlText: '',
  jsonText: '',
  error: '',
  success: '',
  busy: false,
  dragOver: false,
  progress: 0,
  progressTotal: null,
}));

const set = useImportDialogState.setState;
const messageOf = (err: unknown) => (err instanceof Error ? err.message : typeof err === 'string' ? err : '');

const CURL_PLACEHOLDER = `curl -X POST https://api.example.com/users \\
  -H "Content-Type: application/json" \\
  -d '{"name": "Ada Lovelace"}'`;

const MODES: { id: Mode; label: string }[] = [
  { id: 'file', label: 'Upload File (.json, .yaml)' },
  { id: 'json', label: 'Raw Text (JSON / YAML / OpenAPI)' },
  { id: 'curl', label: 'Raw cURL Command' },
];

// A redraw of the count holds the page up while it waits on the engine: a few a second are enough.
const PROGRESS_EVERY_MS = 100;

/** The progress count, shown at most every `PROGRESS_EVERY_MS`; `stop` drops a pending update. */
function shownProgress(): { update: (n: number, total?: number) => void; stop: () => void } {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let latest = 0;
  return {
    update: (n, total) => {
      latest = n;
      if (total !== undefined && total !== useImportDialogState.getState().progressTotal) set({ progressTotal: total });
      if (timer !== undefined) return;
      timer = setTimeout(() => {
        timer = undefined;
        set({ progress: latest });
      }, PROGRESS_EVERY_MS);
    },
    stop: () => clearTimeout(timer),
  };
}

async function runImport(readText: () => Promise<string>, failurePrefix: string, onClose: () => void, fallback = '') {
  set({ error: '', success: '', busy: true, progress: 0, progressTotal: null });
  const progress = shownProgress();
  try {
    const text = await readText();
    const { message, complete } = await importDocument(text, { onProgress: progress.update });
    set({ success: message });
    // A message that says what was left out stays until the user closes the dialog.
    if (complete) {
      setTimeout(() => {
        onClose();
        set({ error: '', success: '' });
      }, 1500);
    }
  } catch (err) {
    set({ error: failurePrefix + (messageOf(err) || fallback) });
  } finally {
    progress.stop();
    set({ busy: false });
  }
}

function importCurl(onClose: () => void) {
  set({ error: '', success: '' });
  try {
    importCurlIntoNewTab(useImportDialogState.getState().curlText);
  } catch (err) {
    set({ error: messageOf(err) || 'Failed to import cURL' });
    return;
  }
  const notes = parseCurl(useImportDialogState.getState().curlText)?.notes ?? [];
  if (notes.length > 0) {
    // The dialog stays open so that what was left out can be read.
    set({ success: `cURL imported into active request successfully! ${notes.join(' ')}` });
    return;
  }
  set({ success: 'cURL imported into active request successfully!' });
  setTimeout(() => {
    onClose();
    set({ curlText: '', success: '' });
  }, 1000);
}

function ImportProgress() {
  const progress = useImportDialogState((st) => st.progress);
  const total = useImportDialogState((st) => st.progressTotal);
  return (
    <div className="flex items-center gap-2 text-xs text-content-secondary" data-testid="import-progress" role="status">
      <Loader2 size={12} className="animate-spin" />
      {total === null ? `Processing... ${progress} requests saved` : `Processing... ${progress} of ${total} requests saved`}
    </div>
  );
}

export function ImportDialog({ isOpen, onClose }: ImportDialogProps) {
  // Everything but the progress count: a count change redraws only the progress line, not the
  // pasted text, which can be megabytes.
  const s = useImportDialogState(
    useShallow(({ mode, curlText, jsonText, error, success, busy, dragOver }) => ({ mode, curlText, jsonText, error, success, busy, dragOver })),
  );
  const picker = useRef<HTMLInputElement>(null);
  if (!isOpen) return null;

  const onPick = (files: FileList | null) => {
    const file = files?.[0];
    if (picker.current) picker.current.value = '';
    if (file) void runImport(() => file.text(), 'Failed to import file: ', onClose);
  };
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    set({ dragOver: false });
    const file = e.dataTransfer.files?.[0];
    if (file && !s.busy) void runImport(() => file.text(), 'Failed to import dropped file: ', onClose);
  };
  const browse = () => {
    if (!s.busy) picker.current?.click();
  };

  return (
    <DialogFrame
      label="Import to Ombrix"
      testId="dialog-import"
      onClose={onClose}
      overlayClassName="z-50 bg-black/50"
      panel={`max-h-[85vh] max-w-[90vw] overflow-auto ${PANEL_LOOK}`}
      className="w-[640px]"
    >
      <DialogHeader className="flex items-center justify-between border-b border-border px-4 py-3" onClose={onClose}>
        <h2>Import to Ombrix</h2>
      </DialogHeader>
      <div className="p-4 text-content-secondary">
        <div className="flex flex-col gap-3 text-sm">
          <div className="flex gap-1 rounded-md border border-border bg-surface-input p-1" role="tablist">
            {MODES.map((m) => (
              <button
                key={m.id}
                type="button"
                role="tab"
                aria-selected={s.mode === m.id}
                data-testid={`import-mode-${m.id}`}
                onClick={() => set({ mode: m.id })}
                className={`flex-1 rounded px-2 py-1.5 text-xs ${s.mode === m.id ? 'bg-surface-elevated font-semibold text-content-primary shadow' : 'text-content-secondary hover:text-content-primary'}`}
              >
                {m.label}
              </button>
            ))}
          </div>

          {s.error && (
            <div
              className="whitespace-pre-wrap break-words rounded border border-red-500/40 bg-red-500/10 px-3 py-2 text-xs text-red-500"
              data-testid="import-error"
            >
              {s.error}
            </div>
          )}
          {s.success && (
            <div className="rounded border border-emerald-500/40 bg-emerald-500/10 px-3 py-2 text-xs text-emerald-500" data-testid="import-success">
              {s.success}
            </div>
          )}
          {s.busy && <ImportProgress />}

          {s.mode === 'file' && (
            <>
              <div
                data-testid="import-drop-zone"
                onClick={browse}
                onDragOver={(e) => {
                  e.preventDefault();
                  if (!s.dragOver) set({ dragOver: true });
                }}
                onDragLeave={() => set({ dragOver: false })}
                onDrop={onDrop}
                className={`flex cursor-pointer flex-col items-center gap-2 rounded-lg border-2 border-dashed px-4 py-8 text-center ${s.dragOver ? 'border-brand bg-brand-subtle' : 'border-border-strong hover:border-brand'}`}
              >
                <FileUp size={28} className="text-content-muted" />
                <div className="text-content-secondary">Drag &amp; drop your file here, or click to browse</div>
                <div className="flex flex-wrap justify-center gap-1.5">
                  {['Postman Collection', 'OpenAPI 3.x / Swagger 2.0', 'YAML / JSON'].map((chip) => (
                    <span key={chip} className="rounded-full border border-border bg-surface-input px-2 py-0.5 text-[11px] text-content-secondary">
                      {chip}
                    </span>
                  ))}
                </div>
              </div>
              <input
                ref={picker}
                type="file"
                accept=".json,.yaml,.yml"
                className="hidden"
                data-testid="import-file-input"
                disabled={s.busy}
                onChange={(e) => onPick(e.target.files)}
              />
              <button
                type="button"
                disabled={s.busy}
                onClick={browse}
                className="self-center rounded border border-border px-3 py-1.5 text-xs hover:bg-surface-hover disabled:opacity-50"
              >
                Browse File (.json, .yaml, .yml)
              </button>
            </>
          )}

          {s.mode === 'json' && (
            <>
              <label className="text-xs text-content-secondary" htmlFor="import-json-text">
                Paste your Postman collection JSON or OpenAPI/Swagger JSON/YAML:
              </label>
              <textarea
                id="import-json-text"
                data-testid="import-json-text"
                rows={8}
                value={s.jsonText}
                onChange={(e) => set({ jsonText: e.target.value })}
                placeholder="Paste JSON or YAML content here..."
                className="w-full resize-y rounded border border-border bg-surface-input p-2 font-mono text-xs text-content-primary outline-none focus:border-brand"
                spellCheck={false}
              />
              <button
                type="button"
                data-testid="import-json-button"
                disabled={s.busy || s.jsonText.trim() === ''}
                onClick={() => void runImport(async () => useImportDialogState.getState().jsonText, 'Failed to import: ', onClose, 'Invalid format')}
                className="self-end rounded bg-brand px-4 py-1.5 text-xs font-semibold text-white hover:bg-brand-hover disabled:opacity-50"
              >
                {s.busy ? 'Processing...' : 'Import Data'}
              </button>
            </>
          )}

          {s.mode === 'curl' && (
            <>
              <label className="text-xs text-content-secondary" htmlFor="import-curl-text">
                Paste a complete <b>curl</b> command to import as a new request:
              </label>
              <textarea
                id="import-curl-text"
                data-testid="import-curl-text"
                rows={7}
                value={s.curlText}
                onChange={(e) => set({ curlText: e.target.value })}
                placeholder={CURL_PLACEHOLDER}
                className="w-full resize-y rounded border border-border bg-surface-input p-2 font-mono text-xs text-content-primary outline-none focus:border-brand"
                spellCheck={false}
              />
              <button
                type="button"
                data-testid="import-curl-button"
                disabled={s.curlText.trim() === ''}
                onClick={() => importCurl(onClose)}
                className="self-end rounded bg-brand px-4 py-1.5 text-xs font-semibold text-white hover:bg-brand-hover disabled:opacity-50"
              >
                Import cURL
              </button>
            </>
          )}
        </div>
      </div>
    </DialogFrame>
  );
}
