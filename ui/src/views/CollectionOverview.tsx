import {
  Bold,
  Check,
  Code,
  Columns,
  Copy,
  Download,
  Edit2,
  Eye,
  FileCode,
  FileJson,
  FileText,
  FolderPlus,
  Heading1,
  Heading2,
  Italic,
  List,
  ListOrdered,
  Lock,
  Play,
  Plus,
  Quote,
  Save,
  Search,
  Star,
  Table,
  Trash2,
  X,
} from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from 'react';
import type { SavedRequest } from '../api/types';
import { exportCollectionHtml, exportCollectionMarkdown } from '../formats/docExport';
import { downloadText } from '../formats/download';
import { exportFolderFile, openSavedRequest } from './sidebar/actions';
import { useTabStore } from '../stores/TabStore';
import { fullRequests, requestsInTree, useWorkspaceStore } from '../stores/WorkspaceStore';
import { MarkdownView } from './MarkdownView';
import { applyInsertion, docTemplate, plural, TOOLBAR } from './overviewText';

type Section = 'overview' | 'requests' | 'runner';
type Mode = 'edit' | 'preview' | 'split';

const TOOL_ICONS = [Bold, Italic, Heading1, Heading2, Quote, Code, List, ListOrdered, Table];

const BADGE: Record<string, string> = {
  GET: 'bg-emerald-500/15 text-emerald-500',
  POST: 'bg-amber-500/15 text-amber-500',
  PUT: 'bg-blue-500/15 text-blue-500',
  PATCH: 'bg-purple-500/15 text-purple-500',
  DELETE: 'bg-red-500/15 text-red-500',
};

const EDIT_PLACEHOLDER =
  'Tuliskan dokumentasi API di sini menggunakan Markdown...\nContoh:\n# Dokumentasi Koleksi\nJelaskan tujuan koleksi ini, endpoint apa saja yang tersedia, dan cara autentikasinya.';

function IconButton({ title, onClick, children, className }: { title: string; onClick: () => void; children: ReactNode; className?: string }) {
  return (
    <button type="button" title={title} aria-label={title} className={`rounded p-1.5 text-content-secondary hover:bg-surface-hover hover:text-content-primary ${className ?? ''}`} onClick={onClick}>
      {children}
    </button>
  );
}

export function CollectionOverview({ collectionId }: { collectionId: string }) {
  const collection = useWorkspaceStore((s) => s.collections.find((c) => c.id === collectionId));
  const collections = useWorkspaceStore((s) => s.collections);
  const requests = useWorkspaceStore((s) => s.requests);
  const treeRequests = useMemo(() => requestsInTree(collections, requests, collectionId), [collectionId, collections, requests]);
  const subfolders = useMemo(() => collections.filter((c) => c.parent_id === collectionId), [collections, collectionId]);

  const [section, setSection] = useState<Section>('overview');
  const [mode, setMode] = useState<Mode>('preview');
  const [renaming, setRenaming] = useState(false);
  const [editName, setEditName] = useState('');
  const [working, setWorking] = useState('');
  const [saved, setSaved] = useState('');
  const [saving, setSaving] = useState(false);
  const [justSaved, setJustSaved] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [exportOpen, setExportOpen] = useState(false);
  const editor = useRef<HTMLTextAreaElement>(null);
  const exportBox = useRef<HTMLDivElement>(null);
  const pendingSelection = useRef<[number, number] | null>(null);

  const stored = collection?.description ?? '';
  const found = collection !== undefined;
  useEffect(() => {
    if (!found) return;
    setWorking(stored);
    setSaved(stored);
    if (stored.trim() === '') setMode('edit');
  }, [collectionId, stored, found]);

  useEffect(() => {
    if (!justSaved) return;
    const t = setTimeout(() => setJustSaved(false), 2500);
    return () => clearTimeout(t);
  }, [justSaved]);

  useEffect(() => {
    if (!exportOpen) return;
    const onDown = (e: MouseEvent) => {
      if (exportBox.current && e.target instanceof Node && exportBox.current.contains(e.target)) return;
      setExportOpen(false);
    };
    window.addEventListener('mousedown', onDown);
    return () => window.removeEventListener('mousedown', onDown);
  }, [exportOpen]);

  // After an insertion the new text has to be drawn before its inner part can be selected.
  useEffect(() => {
    const sel = pendingSelection.current;
    if (!sel || !editor.current) return;
    pendingSelection.current = null;
    editor.current.focus();
    editor.current.setSelectionRange(sel[0], sel[1]);
  });

  if (!collection) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-1 text-content-muted" data-testid="collection-overview">
        <div className="text-sm font-semibold text-content-secondary">Collection Not Found</div>
        <div className="text-xs">This collection or folder may have been deleted.</div>
      </div>
    );
  }
  const c = collection;
  const changed = working !== saved;
  const ws = () => useWorkspaceStore.getState();
  const tabs = () => useTabStore.getState();

  const saveDoc = async () => {
    if (saving) return;
    setSaving(true);
    setSaveError(null);
    const text = working;
    try {
      await ws().updateCollection(c.id, { description: text });
      setSaved(text);
      setJustSaved(true);
    } catch (err) {
      setSaveError((err instanceof Error && err.message) || 'Gagal menyimpan dokumentasi');
    } finally {
      setSaving(false);
    }
  };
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
    setWorking(docTemplate(c.name));
    setMode((m) => (m === 'preview' ? 'edit' : m));
  };
  // From the name as it is now: it may have been renamed elsewhere since this page opened.
  const startRename = () => {
    setEditName(c.name);
    setRenaming(true);
  };
  const saveName = async () => {
    const name = editName.trim();
    if (!name || name === c.name) {
      setEditName(c.name);
      setRenaming(false);
      return;
    }
    try {
      await ws().updateCollection(c.id, { name });
      tabs().syncRenamedCollection(c.id, name);
      setRenaming(false);
    } catch (err) {
      console.error('Failed to update collection name:', err);
    }
  };
  const exportAs = (kind: 'postman' | 'md' | 'html') => {
    setExportOpen(false);
    if (kind === 'postman') {
      void exportFolderFile(c);
      return;
    }
    // The documents show bodies, which the list may not carry.
    void fullRequests(treeRequests).then(
      (full) => {
        if (kind === 'md') downloadText(c.name + '.md', exportCollectionMarkdown(c, full, subfolders), 'text/markdown');
        else downloadText(c.name + '.html', exportCollectionHtml(c, full, subfolders), 'text/html');
      },
      (err: unknown) => console.error('Failed to export documentation:', err),
    );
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

  const term = search.trim().toLowerCase();
  const listed = term
    ? treeRequests.filter((r) => [r.name, r.url, r.method].some((v) => (v ?? '').toLowerCase().includes(term)))
    : treeRequests;

  return (
    <div className="mx-auto flex max-w-5xl flex-col gap-4 p-6 text-content-primary" data-testid="collection-overview">
      {/* Header */}
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div className="min-w-0">
          <div className="mb-1 flex items-center gap-2 text-[11px] text-content-muted">
            <span className="font-semibold tracking-wide">{c.parent_id ? 'Folder' : 'Collection'}</span>
            {c.visibility === 'restricted' && (
              <span className="flex items-center rounded bg-amber-500/15 px-1.5 text-amber-500">
                <Lock size={10} /> restricted
              </span>
            )}
            {c.is_favorite && (
              <span className="flex items-center rounded bg-amber-400/15 px-1.5 text-amber-400">
                <Star size={10} className="fill-amber-400" /> favorit
              </span>
            )}
          </div>
          {renaming ? (
            <div className="flex items-center gap-1">
              <input
                autoFocus
                data-testid="overview-name-input"
                className="rounded border border-brand bg-surface-input px-2 py-1 text-xl font-bold outline-none"
                value={editName}
                onChange={(e) => setEditName(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') void saveName();
                  else if (e.key === 'Escape') {
                    setEditName(c.name);
                    setRenaming(false);
                  }
                }}
              />
              <IconButton title="Save name" onClick={() => void saveName()}>
                <Check size={14} />
              </IconButton>
              <IconButton
                title="Cancel"
                onClick={() => {
                  setEditName(c.name);
                  setRenaming(false);
                }}
              >
                <X size={14} />
              </IconButton>
            </div>
          ) : (
            <div className="flex items-center gap-1">
              <h1 className="truncate text-xl font-bold" title="Double-click to rename" data-testid="overview-name" onDoubleClick={startRename}>
                {c.name}
              </h1>
              <IconButton title="Rename collection" onClick={startRename}>
                <Edit2 size={13} />
              </IconButton>
            </div>
          )}
          <div className="mt-1 flex items-center gap-3 text-xs text-content-muted" data-testid="overview-counts">
            <span>{plural(treeRequests.length, 'request', 'requests')}</span>
            <span>{plural(subfolders.length, 'folder', 'folders')}</span>
            {c.created_by && <span>oleh {c.created_by}</span>}
          </div>
        </div>
        <div className="flex items-center gap-1">
          <button
            type="button"
            title="Jalankan seluruh request dalam koleksi ini secara otomatis (Batch Runner)"
            className="flex items-center gap-1 rounded bg-brand px-3 py-1.5 text-xs font-semibold text-white hover:bg-brand-hover"
            onClick={() => ws().setRunningCollection(c)}
          >
            <Play size={12} /> Run Collection
          </button>
          <button
            type="button"
            title="Tambah request baru ke koleksi ini"
            className="flex items-center gap-1 rounded border border-border px-3 py-1.5 text-xs hover:bg-surface-hover"
            onClick={() => tabs().createNewTab(c.id)}
          >
            <Plus size={12} /> Add Request
          </button>
          <IconButton
            title="Tambah subfolder baru"
            onClick={() => {
              const n = window.prompt('Nama Folder Baru:');
              if (n && n.trim()) void ws().createNewCollection(n.trim(), c.id);
            }}
          >
            <FolderPlus size={14} />
          </IconButton>
          <div className="relative" ref={exportBox}>
            <IconButton title="Export koleksi & dokumentasi" onClick={() => setExportOpen((v) => !v)}>
              <Download size={14} />
            </IconButton>
            {exportOpen && (
              <div className="absolute right-0 z-30 mt-1 w-64 rounded-md border border-border bg-surface-elevated p-1 text-xs shadow-xl" data-testid="export-menu">
                <div className="px-2 py-1 text-[10px] font-semibold tracking-wide text-content-muted">Export Options</div>
                {(
                  [
                    ['postman', 'Postman Collection', 'Standard Postman v2.1 (.json)', <FileJson key="i" size={14} />],
                    ['md', 'Markdown Document', 'Clean GitHub-ready docs (.md)', <FileText key="i" size={14} />],
                    ['html', 'HTML Interactive Docs', 'Single-file offline page (.html)', <FileCode key="i" size={14} />],
                  ] as const
                ).map(([k, label, sub, icon]) => (
                  <button key={k} type="button" className="flex w-full items-center gap-2 rounded px-2 py-1.5 text-left hover:bg-surface-hover" onClick={() => exportAs(k)}>
                    {icon}
                    <span>
                      <span className="block font-medium text-content-primary">{label}</span>
                      <span className="block text-[10px] text-content-muted">{sub}</span>
                    </span>
                  </button>
                ))}
              </div>
            )}
          </div>
          <IconButton title="Duplikat / Clone koleksi ini" onClick={() => void ws().cloneCollection(c.id)}>
            <Copy size={14} />
          </IconButton>
          <IconButton title={c.is_favorite ? 'Hapus dari favorit' : 'Tandai sebagai favorit'} onClick={() => void ws().toggleFavoriteCollection(c.id)}>
            <Star size={14} className={c.is_favorite ? 'fill-amber-400 text-amber-400' : ''} />
          </IconButton>
          <IconButton
            title="Hapus koleksi"
            className="hover:text-red-500"
            onClick={() => {
              if (!window.confirm(`Yakin ingin menghapus koleksi "${c.name}" dan semua item di dalamnya?`)) return;
              tabs().closeCollectionTabs(c.id);
              void ws().deleteCollection(c.id);
            }}
          >
            <Trash2 size={14} />
          </IconButton>
        </div>
      </div>

      {/* Sections */}
      <div className="flex gap-1 border-b border-border text-xs">
        {(
          [
            ['overview', 'Dokumentasi & Overview'],
            ['requests', 'Daftar Requests'],
            ['runner', 'Collection Runner (Automated Runs)'],
          ] as const
        ).map(([k, label]) => (
          <button
            key={k}
            type="button"
            data-testid={`section-${k}`}
            className={`-mb-px flex items-center gap-1.5 border-b-2 px-3 py-2 ${section === k ? 'border-brand text-content-primary' : 'border-transparent text-content-secondary hover:text-content-primary'}`}
            onClick={() => setSection(k)}
          >
            {label}
            {k === 'overview' && changed && <span title="Ada perubahan belum disimpan" className="h-1.5 w-1.5 rounded-full bg-amber-500" />}
            {k === 'requests' && <span className="rounded-full bg-surface-elevated px-1.5 text-[10px]">{treeRequests.length}</span>}
          </button>
        ))}
      </div>

      {section === 'overview' && (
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
                <button type="button" title="Masukkan template standar dokumentasi API" className="ml-1 flex items-center gap-1 rounded px-2 py-1 text-xs text-content-secondary hover:bg-surface-hover" onClick={useTemplate}>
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
              {saveError && <span className="text-red-500" data-testid="doc-error">{saveError}</span>}
              {changed && (
                <button type="button" title="Batalkan perubahan" className="rounded px-2 py-1 text-content-secondary hover:bg-surface-hover" onClick={() => setWorking(saved)}>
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
                  {working.trim() === '' ? <span className="text-xs text-content-muted">Pratinjau dokumentasi akan muncul di sini...</span> : <MarkdownView content={working} />}
                </div>
              </div>
            </div>
          )}
        </div>
      )}

      {section === 'requests' && (
        <div className="flex flex-col gap-2">
          <div className="flex items-center gap-2">
            <div className="relative flex-1">
              <Search size={12} className="pointer-events-none absolute top-1/2 left-2 -translate-y-1/2 text-content-muted" />
              <input
                className="w-full rounded border border-border bg-surface-input py-1.5 pr-2 pl-7 text-xs outline-none focus:border-brand"
                placeholder="Cari request berdasarkan nama, method, atau URL..."
                value={search}
                onChange={(e) => setSearch(e.target.value)}
              />
            </div>
            <button type="button" className="flex items-center gap-1 rounded border border-border px-3 py-1.5 text-xs hover:bg-surface-hover" onClick={() => tabs().createNewTab(c.id)}>
              <Plus size={12} /> Tambah Request
            </button>
          </div>
          {listed.length === 0 ? (
            <div className="flex flex-col items-center gap-2 py-10 text-xs text-content-muted">
              <span>{term ? `Tidak ada request yang sesuai dengan pencarian "${search}"` : 'Belum ada request di dalam koleksi ini'}</span>
              <button type="button" className="rounded bg-brand px-3 py-1.5 font-semibold text-white hover:bg-brand-hover" onClick={() => tabs().createNewTab(c.id)}>
                Buat Request Pertama
              </button>
            </div>
          ) : (
            <div className="divide-y divide-border rounded border border-border" data-testid="overview-requests">
              {listed.map((r: SavedRequest) => (
                <div key={r.id} className="flex cursor-pointer items-center gap-3 px-3 py-2 text-xs hover:bg-surface-hover" onClick={() => void openSavedRequest(r)}>
                  <span className={`w-14 shrink-0 rounded px-1.5 py-0.5 text-center font-mono text-[10px] font-bold ${BADGE[(r.method ?? '').toUpperCase()] ?? 'bg-surface-elevated text-content-muted'}`}>{r.method}</span>
                  <span className="w-48 shrink-0 truncate font-medium">{r.name}</span>
                  <span className="min-w-0 flex-1 truncate font-mono text-content-muted">{r.url || '{{base_url}}'}</span>
                  <button
                    type="button"
                    title="Buka request di tab workbench"
                    className="rounded border border-border px-2 py-0.5 hover:bg-surface-elevated"
                    onClick={(e) => {
                      e.stopPropagation();
                      void openSavedRequest(r);
                    }}
                  >
                    Open
                  </button>
                </div>
              ))}
            </div>
          )}
        </div>
      )}

      {section === 'runner' && (
        <div className="rounded-lg border border-border bg-surface p-6">
          <h2 className="mb-2 flex items-center gap-2 text-base font-semibold">
            <Play size={16} className="text-brand" /> Automated Collection Runner
          </h2>
          <p className="mb-4 text-xs text-content-secondary">
            Jalankan seluruh <strong>{treeRequests.length} request</strong> dalam koleksi <strong>"{c.name}"</strong> secara berurutan. Evaluasi assertion test
            script, ukur latensi respon, dan simpan log pengujian otomatis.
          </p>
          <div className="mb-4 grid grid-cols-3 gap-3 text-xs">
            {(
              [
                ['Total Requests', String(treeRequests.length), 'Siap dieksekusi bertahap'],
                ['Environment', 'Configurable', 'Gunakan variabel lokal/tim'],
                ['Iterations & Delay', 'Customizable', 'Atur delay & jumlah siklus'],
              ] as const
            ).map(([a, b, d]) => (
              <div key={a} className="rounded border border-border bg-canvas p-3">
                <div className="text-[10px] tracking-wide text-content-muted">{a}</div>
                <div className="my-1 text-base font-bold">{b}</div>
                <div className="text-[10px] text-content-muted">{d}</div>
              </div>
            ))}
          </div>
          <button
            type="button"
            disabled={treeRequests.length === 0}
            className="flex items-center gap-1 rounded bg-brand px-4 py-2 text-xs font-semibold text-white hover:bg-brand-hover disabled:opacity-40"
            onClick={() => ws().setRunningCollection(c)}
          >
            <Play size={12} /> Buka Collection Runner Sekarang
          </button>
          {treeRequests.length === 0 && <div className="mt-2 text-xs text-content-muted">Koleksi ini belum memiliki request untuk dijalankan.</div>}
        </div>
      )}
    </div>
  );
}
