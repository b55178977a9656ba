// The collection's title row: its name (renamed in place), its counts and its actions.
import { Check, Copy, Download, Edit2, FileCode, FileJson, FileText, FolderPlus, Lock, Play, Plus, Star, Trash2, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { Collection, SavedRequest } from '../../api/types';
import { exportCollectionHtml, exportCollectionMarkdown } from '../../formats/docExport';
import { downloadText } from '../../formats/download';
import { useTabStore } from '../../stores/TabStore';
import { fullRequests, useWorkspaceStore } from '../../stores/WorkspaceStore';
import { plural } from '../overviewText';
import { exportFolderFile } from '../sidebar/actions';
import { IconButton } from './IconButton';

interface Props {
  collection: Collection;
  treeRequests: SavedRequest[];
  subfolders: Collection[];
  editName: string;
  setEditName: (name: string) => void;
}

export function OverviewHeader({ collection: c, treeRequests, subfolders, editName, setEditName }: Props) {
  const [renaming, setRenaming] = useState(false);
  const [exportOpen, setExportOpen] = useState(false);
  const exportBox = useRef<HTMLDivElement>(null);
  const ws = () => useWorkspaceStore.getState();
  const tabs = () => useTabStore.getState();

  useEffect(() => {
    if (!exportOpen) return;
    const onDown = (e: MouseEvent) => {
      if (exportBox.current && e.target instanceof Node && exportBox.current.contains(e.target)) return;
      setExportOpen(false);
    };
    window.addEventListener('mousedown', onDown);
    return () => window.removeEventListener('mousedown', onDown);
  }, [exportOpen]);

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

  return (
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
            <div
              className="absolute right-0 z-30 mt-1 w-64 rounded-md border border-border bg-surface-elevated p-1 text-xs shadow-xl"
              data-testid="export-menu"
            >
              <div className="px-2 py-1 text-[10px] font-semibold tracking-wide text-content-muted">Export Options</div>
              {(
                [
                  ['postman', 'Postman Collection', 'Standard Postman v2.1 (.json)', <FileJson key="i" size={14} />],
                  ['md', 'Markdown Document', 'Clean GitHub-ready docs (.md)', <FileText key="i" size={14} />],
                  ['html', 'HTML Interactive Docs', 'Single-file offline page (.html)', <FileCode key="i" size={14} />],
                ] as const
              ).map(([k, label, sub, icon]) => (
                <button
                  key={k}
                  type="button"
                  className="flex w-full items-center gap-2 rounded px-2 py-1.5 text-left hover:bg-surface-hover"
                  onClick={() => exportAs(k)}
                >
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
  );
}
