import {
  ChevronDown,
  ChevronRight,
  Copy,
  Download,
  Edit2,
  FileText,
  Folder,
  FolderPlus,
  Lock,
  MoreHorizontal,
  Play,
  Plus,
  Server,
  Shield,
  Star,
  Trash2,
} from 'lucide-react';
import { memo, useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import type { Collection, SavedRequest } from '../../api/types';
import { ContextMenu, MenuItem, MenuSeparator } from '../../components/ContextMenu';
import { MethodLabel } from '../../components/MethodLabel';
import { isCollectionTab, useTabStore } from '../../stores/TabStore';
import { useWorkspaceStore } from '../../stores/WorkspaceStore';
import {
  commitFolderRename,
  commitRequestRename,
  deleteFolderAsked,
  deleteRequestAsked,
  duplicateRequest,
  newCollectionAsked,
  newSubfolderAsked,
  openSavedRequest,
  readOpenFolders,
  toggleRequestFavorite,
  writeOpenFolders,
} from './actions';
import { PaneHeader, PaneSearch } from './PaneParts';
import { buildTree, type TreeRow } from './tree';
import { treeIndex } from './treeIndex';
import { useVirtualRows } from '../../components/windowing';

export const ROW_HEIGHT = 28;
const INDENT = 14;

type Rename = { id: string; kind: 'collection' | 'request'; text: string } | null;
type FolderMenu = { folder: Collection; x: number; y: number } | null;
type RequestMenu = { request: SavedRequest; x: number; y: number } | null;

export interface CollectionsPaneProps {
  onOpenMockServer?: (collectionId?: string) => void;
  onOpenAccess: (collection: Collection) => void;
  onExportCollection?: (collection: Collection) => void | Promise<void>;
}

function RenameInput({ value, onChange, onCommit, onCancel }: { value: string; onChange: (v: string) => void; onCommit: () => void; onCancel: () => void }) {
  const ref = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const finish = (commit: boolean) => {
    if (done.current) return;
    done.current = true;
    if (commit) onCommit();
    else onCancel();
  };
  return (
    <input
      ref={ref}
      data-testid="tree-rename"
      className="min-w-0 flex-1 rounded border border-brand bg-surface-input px-1 py-0 text-xs text-content-primary outline-none"
      value={value}
      onChange={(e) => onChange(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Enter') finish(true);
        else if (e.key === 'Escape') finish(false);
      }}
      onBlur={() => finish(true)}
    />
  );
}

function HoverButton({
  title,
  onClick,
  children,
  className,
}: {
  title: string;
  onClick: (e: ReactMouseEvent<HTMLButtonElement>) => void;
  children: React.ReactNode;
  className?: string;
}) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      className={`rounded p-0.5 text-content-muted hover:bg-surface-hover hover:text-content-primary ${className ?? ''}`}
      onClick={(e) => {
        e.stopPropagation();
        onClick(e);
      }}
    >
      {children}
    </button>
  );
}

interface RowProps {
  row: TreeRow;
  active: boolean;
  rename: Rename;
  setRenameText: (t: string) => void;
  commitRename: () => void;
  cancelRename: () => void;
  startRename: (id: string, kind: 'collection' | 'request', text: string) => void;
  toggle: (id: string) => void;
  openFolder: (row: Extract<TreeRow, { kind: 'folder' }>) => void;
  folderMenu: (folder: Collection, x: number, y: number) => void;
  requestMenu: (request: SavedRequest, x: number, y: number) => void;
}

const Row = memo(function Row({
  row,
  active,
  rename,
  setRenameText,
  commitRename,
  cancelRename,
  startRename,
  toggle,
  openFolder,
  folderMenu,
  requestMenu,
}: RowProps) {
  const guides = [];
  for (let d = 0; d < row.depth; d++)
    guides.push(<span key={d} className="absolute top-0 bottom-0 border-l border-border" style={{ left: 12 + d * INDENT }} />);
  const pad = 6 + row.depth * INDENT;
  const renaming = rename !== null && rename.id === (row.kind === 'folder' ? row.folder.id : row.request.id);
  // The hover buttons exist only while the pointer is over the row (they show only then), so a
  // screenful of new rows after a keystroke costs the rows alone.
  const [pointed, setPointed] = useState(false);
  const pointer = { onMouseEnter: () => setPointed(true), onMouseLeave: () => setPointed(false) };

  if (row.kind === 'folder') {
    const f = row.folder;
    return (
      <div
        data-testid="tree-folder"
        data-id={f.id}
        data-expanded={row.expanded ? 'true' : 'false'}
        className={`group relative flex h-7 cursor-pointer items-center gap-1 pr-1 text-xs ${active ? 'bg-brand-subtle text-content-primary' : 'text-content-secondary hover:bg-surface-hover'}`}
        style={{ paddingLeft: pad }}
        {...pointer}
        onClick={() => openFolder(row)}
        onContextMenu={(e) => {
          e.preventDefault();
          folderMenu(f, e.clientX, e.clientY);
        }}
      >
        {guides}
        {row.hasChildren ? (
          <button
            type="button"
            title={row.expanded ? 'Tutup folder' : 'Buka folder'}
            className="shrink-0 rounded p-0.5 hover:bg-surface-hover"
            onClick={(e) => {
              e.stopPropagation();
              toggle(f.id);
            }}
          >
            {row.expanded ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
          </button>
        ) : (
          <span className="w-[20px] shrink-0" />
        )}
        <Folder size={13} className="shrink-0 text-brand" />
        {renaming ? (
          <RenameInput value={rename.text} onChange={setRenameText} onCommit={commitRename} onCancel={cancelRename} />
        ) : (
          <span
            className="min-w-0 flex-1 truncate"
            title={f.name}
            onDoubleClick={(e) => {
              e.stopPropagation();
              startRename(f.id, 'collection', f.name);
            }}
          >
            {f.name}
          </span>
        )}
        {f.is_favorite && <Star size={11} className="shrink-0 fill-amber-400 text-amber-400" />}
        {f.visibility === 'restricted' && (
          <span title="Restricted Collection" className="shrink-0">
            <Lock size={11} className="text-amber-500" />
          </span>
        )}
        {!renaming && pointed && (
          <div className="absolute right-1 hidden items-center gap-0.5 rounded bg-surface-elevated px-0.5 group-hover:flex" data-testid="folder-actions">
            <HoverButton title="Jalankan Koleksi di Runner" onClick={() => useWorkspaceStore.getState().setRunningCollection(f)}>
              <Play size={12} />
            </HoverButton>
            <HoverButton title="Add request to collection" onClick={() => useTabStore.getState().createNewTab(f.id)}>
              <Plus size={12} />
            </HoverButton>
            <HoverButton title="Rename collection" onClick={() => startRename(f.id, 'collection', f.name)}>
              <Edit2 size={12} />
            </HoverButton>
            <HoverButton title="Clone collection" onClick={() => void useWorkspaceStore.getState().cloneCollection(f.id)}>
              <Copy size={12} />
            </HoverButton>
            <HoverButton
              title="More collection options"
              onClick={(e) => {
                const r = e.currentTarget.getBoundingClientRect();
                folderMenu(f, r.right, r.bottom + 4);
              }}
            >
              <MoreHorizontal size={12} />
            </HoverButton>
          </div>
        )}
      </div>
    );
  }

  const r = row.request;
  return (
    <div
      data-testid="tree-request"
      data-id={r.id}
      className={`group relative flex h-7 cursor-pointer items-center gap-1.5 pr-1 text-xs ${active ? 'bg-brand-subtle text-content-primary' : 'text-content-secondary hover:bg-surface-hover'}`}
      style={{ paddingLeft: pad + (row.depth > 0 ? 6 : 0) }}
      {...pointer}
      onClick={() => void openSavedRequest(r)}
      onContextMenu={(e) => {
        e.preventDefault();
        requestMenu(r, e.clientX, e.clientY);
      }}
    >
      {guides}
      <MethodLabel method={r.method} />
      {renaming ? (
        <RenameInput value={rename.text} onChange={setRenameText} onCommit={commitRename} onCancel={cancelRename} />
      ) : (
        <span
          className="min-w-0 flex-1 truncate"
          title={r.name}
          onDoubleClick={(e) => {
            e.stopPropagation();
            startRename(r.id, 'request', r.name);
          }}
        >
          {r.name}
        </span>
      )}
      {r.is_favorite && <Star size={11} className="shrink-0 fill-amber-400 text-amber-400" />}
      {!renaming && pointed && (
        <div className="absolute right-1 hidden items-center gap-0.5 rounded bg-surface-elevated px-0.5 group-hover:flex">
          <HoverButton title={r.is_favorite ? 'Unfavorite request' : 'Favorite request'} onClick={() => void toggleRequestFavorite(r)}>
            <Star size={12} className={r.is_favorite ? 'fill-amber-400 text-amber-400' : ''} />
          </HoverButton>
          <HoverButton title="Rename request" onClick={() => startRename(r.id, 'request', r.name)}>
            <Edit2 size={12} />
          </HoverButton>
          <HoverButton title="Clone / Duplicate request" onClick={() => void duplicateRequest(r)}>
            <Copy size={12} />
          </HoverButton>
          <HoverButton title="Delete request" className="hover:text-red-500" onClick={() => void deleteRequestAsked(r)}>
            <Trash2 size={12} />
          </HoverButton>
        </div>
      )}
    </div>
  );
});

export function CollectionsPane({ onOpenMockServer, onOpenAccess, onExportCollection }: CollectionsPaneProps) {
  const collections = useWorkspaceStore((s) => s.collections);
  const requests = useWorkspaceStore((s) => s.requests);
  const loadError = useWorkspaceStore((s) => s.loadError);
  const databaseError = useWorkspaceStore((s) => s.databaseError);
  // The ids alone: an edit in the active tab does not draw the tree again.
  const activeRequestId = useTabStore((s) => {
    const t = s.tabs.find((x) => x.id === s.activeTabId);
    return t && !isCollectionTab(t) ? (t.requestId ?? t.id) : null;
  });
  const activeFolderId = useTabStore((s) => {
    const t = s.tabs.find((x) => x.id === s.activeTabId);
    return t && isCollectionTab(t) ? (t.collectionId ?? null) : null;
  });
  const [search, setSearch] = useState('');
  const [favoritesOnly, setFavoritesOnly] = useState(false);
  const [expanded, setExpanded] = useState<Record<string, boolean>>(readOpenFolders);
  const [rename, setRename] = useState<Rename>(null);
  const [folderMenu, setFolderMenu] = useState<FolderMenu>(null);
  const [requestMenu, setRequestMenu] = useState<RequestMenu>(null);

  const tree = useMemo(() => buildTree({ collections, requests, search, favoritesOnly, expanded }), [collections, requests, search, favoritesOnly, expanded]);
  const { ref, first, last, total } = useVirtualRows(tree.rows.length, ROW_HEIGHT);
  const loaded = useWorkspaceStore((s) => s.loaded);
  // A folder just made is brought into view once its row is drawn.
  const created = useWorkspaceStore((s) => s.createdCollectionId);
  useEffect(() => {
    if (!created || !ref.current) return;
    const at = tree.rows.findIndex((r) => r.kind === 'folder' && r.folder.id === created);
    if (at < 0) return;
    const box = ref.current;
    const top = at * ROW_HEIGHT;
    if (top < box.scrollTop || top + ROW_HEIGHT > box.scrollTop + box.clientHeight) box.scrollTop = Math.max(0, top - (box.clientHeight - ROW_HEIGHT) / 2);
    useWorkspaceStore.setState({ createdCollectionId: null });
  }, [created, tree.rows, ref]);
  // The search's lowered texts are made in short slices after the lists change, so the first
  // keystroke finds them ready and the first draw does not wait for them.
  useEffect(() => {
    const index = treeIndex(collections, requests);
    let timer = 0;
    const slice = () => {
      if (!index.lowerUntil(performance.now() + 8)) timer = window.setTimeout(slice, 0);
    };
    timer = window.setTimeout(slice, 0);
    return () => window.clearTimeout(timer);
  }, [collections, requests]);

  // Stable handlers, so a keystroke in the search redraws only the rows whose data changed.
  const setOpen = useCallback(
    (id: string, open: boolean) =>
      setExpanded((m) => {
        const next = { ...m, [id]: open };
        writeOpenFolders(next);
        return next;
      }),
    [],
  );
  const toggle = useCallback(
    (id: string) =>
      setExpanded((m) => {
        const next = { ...m, [id]: !m[id] };
        writeOpenFolders(next);
        return next;
      }),
    [],
  );
  const openFolder = useCallback(
    (row: Extract<TreeRow, { kind: 'folder' }>) => {
      useTabStore.getState().openCollectionTab(row.folder);
      if (row.hasChildren && !row.expanded) setOpen(row.folder.id, true);
    },
    [setOpen],
  );
  const startRename = useCallback((id: string, kind: 'collection' | 'request', text: string) => setRename({ id, kind, text }), []);
  const setRenameText = useCallback((text: string) => setRename((r) => (r ? { ...r, text } : r)), []);
  const cancelRename = useCallback(() => setRename(null), []);
  const renameRef = useRef<Rename>(null);
  renameRef.current = rename;
  const commitRename = useCallback(() => {
    const cur = renameRef.current;
    setRename(null);
    if (!cur) return;
    if (cur.kind === 'collection') {
      const c = useWorkspaceStore.getState().collections.find((x) => x.id === cur.id);
      if (c) void commitFolderRename(c, cur.text);
    } else {
      const r = useWorkspaceStore.getState().requests.find((x) => x.id === cur.id);
      if (r) void commitRequestRename(r, cur.text);
    }
  }, []);
  const openFolderMenu = useCallback((folder: Collection, x: number, y: number) => {
    setRequestMenu(null);
    setFolderMenu({ folder, x, y });
  }, []);
  const openRequestMenu = useCallback((request: SavedRequest, x: number, y: number) => {
    setFolderMenu(null);
    setRequestMenu({ request, x, y });
  }, []);
  const closeMenus = () => {
    setFolderMenu(null);
    setRequestMenu(null);
  };
  const pick = (fn: () => void) => () => {
    closeMenus();
    fn();
  };

  const fm = folderMenu?.folder;
  const fmLive = fm ? (collections.find((c) => c.id === fm.id) ?? fm) : undefined;
  const rm = requestMenu?.request;
  const rmLive = rm ? (requests.find((r) => r.id === rm.id) ?? rm) : undefined;

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="collections-pane">
      <PaneHeader title="Collections">
        <div className="flex items-center gap-0.5">
          <HoverButton title="New Collection" onClick={() => void newCollectionAsked()}>
            <FolderPlus size={14} />
          </HoverButton>
          <HoverButton title="New Tab / Request" onClick={() => useTabStore.getState().createNewTab()}>
            <Plus size={14} />
          </HoverButton>
        </div>
      </PaneHeader>
      <div className="flex items-center gap-1 px-3 pb-2">
        <PaneSearch className="min-w-0 flex-1" testId="tree-search" placeholder="Search requests..." value={search} onChange={setSearch} />
        <button
          type="button"
          data-testid="tree-favorites"
          title={favoritesOnly ? 'Showing favorites only (click to show all)' : 'Filter by favorites'}
          className={`rounded border p-1 ${favoritesOnly ? 'border-amber-400 text-amber-400' : 'border-border text-content-muted hover:text-content-primary'}`}
          onClick={() => setFavoritesOnly((v) => !v)}
        >
          <Star size={12} className={favoritesOnly ? 'fill-amber-400' : ''} />
        </button>
      </div>
      {databaseError && (
        <div
          role="alert"
          data-testid="tree-database-error"
          className="mx-3 mb-2 rounded border border-red-500/40 bg-red-500/10 px-2 py-1 text-[11px] text-red-500"
        >
          {databaseError}
        </div>
      )}
      {loadError && (
        <div role="alert" data-testid="tree-load-error" className="mx-3 mb-2 rounded border border-red-500/40 bg-red-500/10 px-2 py-1 text-[11px] text-red-500">
          Could not load collections and requests: {loadError}
        </div>
      )}
      <div ref={ref} className="min-h-0 flex-1 overflow-y-auto" data-testid="tree">
        {(tree.empty || (loaded && tree.rows.length === 0)) && databaseError ? null : tree.empty || (loaded && tree.rows.length === 0) ? (
          !loaded ? (
            <div className="px-4 py-6 text-center text-xs text-content-muted" data-testid="tree-loading">
              Loading collections…
            </div>
          ) : search.trim() !== '' || favoritesOnly ? (
            <div className="px-4 py-6 text-center text-xs text-content-muted" data-testid="tree-no-match">
              {search.trim() !== '' ? `No match for "${search.trim()}"${favoritesOnly ? ' among favorites' : ''}.` : 'No favorites yet.'}
            </div>
          ) : (
            <div className="px-4 py-6 text-center text-xs text-content-muted" data-testid="tree-empty">
              No requests found. Click <span className="font-semibold text-brand">+</span> to create one.
            </div>
          )
        ) : (
          <div className="relative" style={{ height: total }}>
            <div className="absolute right-0 left-0" style={{ top: first * ROW_HEIGHT }}>
              {tree.rows.slice(first, last).map((row) => (
                <Row
                  key={row.key}
                  row={row}
                  active={row.kind === 'folder' ? row.folder.id === activeFolderId : row.request.id === activeRequestId}
                  rename={rename}
                  setRenameText={setRenameText}
                  commitRename={commitRename}
                  cancelRename={cancelRename}
                  startRename={startRename}
                  toggle={toggle}
                  openFolder={openFolder}
                  folderMenu={openFolderMenu}
                  requestMenu={openRequestMenu}
                />
              ))}
            </div>
          </div>
        )}
      </div>

      {folderMenu && fmLive && (
        <ContextMenu x={folderMenu.x} y={folderMenu.y} reserveWidth={220} reserveHeight={340} onClose={closeMenus} testId="folder-menu" className="w-[210px]">
          <div className="flex items-center gap-2 border-b border-border px-3 pt-1 pb-1.5 text-[11px] font-semibold text-content-muted">
            <span className="truncate">{fmLive.name}</span>
            {fmLive.visibility === 'restricted' && <span className="rounded bg-amber-500/15 px-1 text-[10px] text-amber-500">Restricted</span>}
          </div>
          <MenuItem label="Buka Dokumentasi & Detail" icon={<FileText size={12} />} onSelect={pick(() => useTabStore.getState().openCollectionTab(fmLive))} />
          <MenuItem label="Kelola Akses" icon={<Shield size={12} />} onSelect={pick(() => onOpenAccess(fmLive))} />
          <MenuItem label="Tambah Request" icon={<Plus size={12} />} onSelect={pick(() => useTabStore.getState().createNewTab(fmLive.id))} />
          <MenuItem
            label="Tambah Subfolder"
            icon={<FolderPlus size={12} />}
            onSelect={pick(() => {
              void newSubfolderAsked(fmLive).then((made) => {
                if (made) setOpen(fmLive.id, true);
              });
            })}
          />
          <MenuSeparator />
          <MenuItem
            label="Jalankan Koleksi (Runner)"
            icon={<Play size={12} />}
            onSelect={pick(() => useWorkspaceStore.getState().setRunningCollection(fmLive))}
          />
          {onOpenMockServer && <MenuItem label="Buat Mock Server" icon={<Server size={12} />} onSelect={pick(() => onOpenMockServer(fmLive.id))} />}
          {onExportCollection && <MenuItem label="Export Postman v2.1" icon={<Download size={12} />} onSelect={pick(() => void onExportCollection(fmLive))} />}
          <MenuItem
            label={fmLive.is_favorite ? 'Hapus dari Favorit' : 'Tandai Favorit'}
            icon={<Star size={12} />}
            onSelect={pick(() => void useWorkspaceStore.getState().toggleFavoriteCollection(fmLive.id))}
          />
          <MenuSeparator />
          <MenuItem
            label="Duplikat Koleksi (Clone)"
            icon={<Copy size={12} />}
            onSelect={pick(() => void useWorkspaceStore.getState().cloneCollection(fmLive.id))}
          />
          <MenuItem label="Ubah Nama" icon={<Edit2 size={12} />} onSelect={pick(() => startRename(fmLive.id, 'collection', fmLive.name))} />
          <MenuItem label="Hapus Koleksi" icon={<Trash2 size={12} />} danger onSelect={pick(() => void deleteFolderAsked(fmLive))} />
        </ContextMenu>
      )}
      {requestMenu && rmLive && (
        <ContextMenu
          x={requestMenu.x}
          y={requestMenu.y}
          reserveWidth={180}
          reserveHeight={200}
          onClose={closeMenus}
          testId="request-menu"
          className="w-[175px]"
        >
          <MenuItem label="Ubah Nama (Rename)" icon={<Edit2 size={12} />} onSelect={pick(() => startRename(rmLive.id, 'request', rmLive.name))} />
          <MenuItem label="Duplikat Request" icon={<Copy size={12} />} onSelect={pick(() => void duplicateRequest(rmLive))} />
          <MenuItem
            label={rmLive.is_favorite ? 'Hapus dari Favorit' : 'Tandai Favorit'}
            icon={<Star size={12} />}
            onSelect={pick(() => void toggleRequestFavorite(rmLive))}
          />
          <MenuSeparator />
          <MenuItem label="Hapus Request" icon={<Trash2 size={12} />} danger onSelect={pick(() => void deleteRequestAsked(rmLive))} />
        </ContextMenu>
      )}
    </div>
  );
}
