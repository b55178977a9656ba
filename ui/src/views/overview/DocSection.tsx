// The documentation section: the Markdown editor with its toolbar, its preview, or both.
import { Bold, Check, Code, Columns, Edit2, Eye, FileJson, FileText, Heading1, Heading2, Italic, List, ListOrdered, Quote, Save, Table } from 'lucide-react';
import { useEffect, useRef, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { MarkdownView } from '../MarkdownView';
import { applyInsertion, docTemplate, TOOLBAR } from '../overviewText';
import { IconButton } from './IconButton';
import type { CollectionDrafts } from './useCollectionDrafts';

const TOOL_ICONS = [Bold, Italic, Heading1, Heading2, Quote, Code, List, ListOrdered, Table];

const EDIT_PLACEHOLDER =
  'Tuliskan dokumentasi API di sini menggunakan Markdown...\nContoh:\n# Dokumentasi Koleksi\nJelaskan tujuan koleksi ini, endpoint apa saja yang tersedia, dan cara autentikasinya.';

export function DocSection({ collectionName, doc }: { collectionName: string; doc: CollectionDrafts }) {
  const { mode, setMode, working, setWorking, saved, changed, saving, justSaved, saveError } = doc;
  const saveDoc = doc.save;
  const editor = useRef<HTMLTextAreaElement>(null);
  const pendingSelection = useRef<[number, number] | null>(null);

  // After an insertion the new text has to be drawn before its inner part can be selected.
  useEffect(() => {
    const sel = pendingSelection.current;
    if (!sel || !editor.current) return;
    pendingSelection.current = null;
    editor.current.focus();
    editor.current.setSelectionRange(sel[0], sel[1]);
  });

  const onEditorKey = (e: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    if ((e.ctrlKey || e.metaKey) && (e.key === 's' || e.key === 'S')) {
      e.preventDefault();
      e.stopPropagation();
      void saveDoc();
    }
  };
  const insert = (i: number) => {
    const el = editor.current;
    const start = el ? el.selectionStart : working.length;
    const end = el ? el.selectionEnd : working.length;
    const r = applyInsertion(working, start, end, TOOLBAR[i]);
    setWorking(r.text);
    pendingSelection.current = [r.selStart, r.selEnd];
  };
  const useTemplate = () => {
    setWorking(docTemplate(collectionName));
    setMode((m) => (m === 'preview' ? 'edit' : m));
  };

  const textArea = (placeholder: string) => (
    <textarea
      ref={editor}
      data-testid="doc-editor"
      className="h-full min-h-[320px] w-full resize-none rounded border border-border bg-surface-input p-3 font-mono text-xs leading-relaxed text-content-primary outline-none focus:border-brand"
      placeholder={placeholder}
      value={working}
      onChange={(e) => setWorking(e.target.value)}
      onKeyDown={onEditorKey}
    />
  );

  return (
    <div className="flex flex-col gap-2">
      <div className="flex flex-wrap items-center gap-2">
        <div className="flex rounded border border-border p-0.5 text-xs">
          {(
            [
              ['edit', 'Edit', 'Edit Markdown', <Edit2 key="i" size={12} />],
              ['preview', 'Preview', 'Preview Rendered Markdown', <Eye key="i" size={12} />],
              ['split', 'Split', 'Split Side-by-Side (Editor & Live Preview)', <Columns key="i" size={12} />],
            ] as const
          ).map(([k, label, title, icon]) => (
            <button
              key={k}
              type="button"
              title={title}
              data-testid={`mode-${k}`}
              className={`flex items-center gap-1 rounded px-2 py-1 ${mode === k ? 'bg-brand-subtle text-brand' : 'text-content-secondary hover:bg-surface-hover'}`}
              onClick={() => setMode(k)}
            >
              {icon}
              {label}
            </button>
          ))}
        </div>
        {mode !== 'preview' && (
          <div className="flex items-center rounded border border-border p-0.5" data-testid="doc-toolbar">
            {TOOLBAR.map((t, i) => {
              const Icon = TOOL_ICONS[i];
              return (
                <IconButton key={t.title} title={t.title} onClick={() => insert(i)} className="p-1">
                  <Icon size={12} />
                </IconButton>
              );
            })}
            <button
              type="button"
              title="Masukkan template standar dokumentasi API"
              className="ml-1 flex items-center gap-1 rounded px-2 py-1 text-xs text-content-secondary hover:bg-surface-hover"
              onClick={useTemplate}
            >
              <FileJson size={12} /> Insert Template
            </button>
          </div>
        )}
        <div className="ml-auto flex items-center gap-2 text-xs">
          {justSaved && (
            <span className="flex items-center text-emerald-500" data-testid="doc-saved">
              <Check size={12} /> Tersimpan!
            </span>
          )}
          {changed && (
            <span className="flex items-center gap-1 text-amber-500">
              <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-amber-500" />
              Perubahan belum disimpan
            </span>
          )}
          {saveError && (
            <span className="text-red-500" data-testid="doc-error">
              {saveError}
            </span>
          )}
          {changed && (
            <button
              type="button"
              title="Batalkan perubahan"
              className="rounded px-2 py-1 text-content-secondary hover:bg-surface-hover"
              onClick={() => setWorking(saved)}
            >
              Discard
            </button>
          )}
          <button
            type="button"
            data-testid="doc-save"
            title="Simpan dokumentasi (Ctrl+S / Cmd+S)"
            disabled={!changed || saving}
            className="flex items-center gap-1 rounded bg-brand px-3 py-1 font-semibold text-white hover:bg-brand-hover disabled:opacity-40"
            onClick={() => void saveDoc()}
          >
            <Save size={12} /> {saving ? 'Menyimpan...' : 'Simpan Dokumentasi'}
          </button>
        </div>
      </div>
      {mode === 'edit' && textArea(EDIT_PLACEHOLDER)}
      {mode === 'preview' &&
        (working.trim() === '' ? (
          <div className="flex flex-col items-center gap-2 rounded border border-dashed border-border px-6 py-12 text-center" data-testid="doc-empty">
            <FileText size={28} className="text-content-muted" />
            <div className="text-sm font-semibold">Belum Ada Dokumentasi</div>
            <div className="max-w-md text-xs text-content-muted">
              Tulis dokumentasi untuk menjelaskan kegunaan koleksi ini, alur autentikasi, serta cara menggunakan endpoint bagi rekan satu tim.
            </div>
            <div className="mt-2 flex gap-2 text-xs">
              <button type="button" className="rounded bg-brand px-3 py-1.5 font-semibold text-white hover:bg-brand-hover" onClick={() => setMode('edit')}>
                Tulis Dokumentasi
              </button>
              <button type="button" className="rounded border border-border px-3 py-1.5 hover:bg-surface-hover" onClick={useTemplate}>
                Gunakan Template Standar
              </button>
            </div>
          </div>
        ) : (
          <div className="rounded border border-border bg-surface p-5">
            <MarkdownView content={working} />
          </div>
        ))}
      {mode === 'split' && (
        <div className="grid min-h-[360px] grid-cols-2 gap-3">
          <div className="flex flex-col gap-1">
            <div className="flex justify-between text-[11px] text-content-muted">
              <span className="font-semibold">Markdown Editor</span>
              <span>Cmd+S untuk simpan</span>
            </div>
            {textArea('Tuliskan dokumentasi Markdown di sini...')}
          </div>
          <div className="flex flex-col gap-1">
            <div className="text-[11px] font-semibold text-content-muted">Live Preview</div>
            <div className="flex-1 overflow-auto rounded border border-border bg-surface p-4">
              {working.trim() === '' ? (
                <span className="text-xs text-content-muted">Pratinjau dokumentasi akan muncul di sini...</span>
              ) : (
                <MarkdownView content={working} />
              )}
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
