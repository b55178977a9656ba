import { BookmarkPlus, Folder, FolderPlus, Loader2, X } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useOpenDialog } from '../stores/DialogStore';
import { UNTITLED_REQUEST, useTabStore } from '../stores/TabStore';
import { useWorkspaceStore } from '../stores/WorkspaceStore';
import { folderPath } from '../views/sidebar/tree';

const ROOT = '';

function NewFolderForm({ onAdd, onCancel }: { onAdd: (name: string) => void; onCancel: () => void }) {
  const [text, setText] = useState('');
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => ref.current?.focus(), []);
  const add = () => {
    if (text.trim()) onAdd(text.trim());
  };
  return (
    <div className="rounded border border-border bg-canvas p-2" data-testid="new-folder-form">
      <div className="mb-1.5 flex items-center gap-1 font-medium text-content-secondary">
        <FolderPlus size={12} /> Tambah Folder / Koleksi Baru:
      </div>
      <div className="flex gap-1.5">
        <input
          ref={ref}
          className="min-w-0 flex-1 rounded border border-border bg-surface-input px-2 py-1 text-content-primary outline-none focus:border-brand"
          placeholder="Nama folder baru..."
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              add();
            } else if (e.key === 'Escape') {
              // closes the form only, not the dialog
              e.preventDefault();
              e.stopPropagation();
              e.nativeEvent.stopImmediatePropagation();
              onCancel();
            }
          }}
        />
        <button type="button" className="rounded bg-brand px-2 py-1 font-semibold text-white hover:bg-brand-hover" onClick={add}>
          Tambah
        </button>
        <button type="button" className="rounded px-2 py-1 text-content-secondary hover:bg-surface-hover" onClick={onCancel}>
          Batal
        </button>
      </div>
    </div>
  );
}

export function SaveRequestDialog() {
  const isSaveModalOpen = useOpenDialog('saveRequest') !== null;
  const tab = useTabStore((s) => s.tabs.find((t) => t.id === s.activeTabId));
  const collections = useWorkspaceStore((s) => s.collections);
  const [name, setName] = useState('');
  const [folder, setFolder] = useState(ROOT);
  const [formOpen, setFormOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const nameRef = useRef<HTMLInputElement>(null);
  const byId = useMemo(() => new Map(collections.map((c) => [c.id, c])), [collections]);
  const open = isSaveModalOpen && !!tab;
  const close = () => useTabStore.getState().closeSaveModal();

  // Refilled on every opening and whenever the active tab changes while open.
  const [filled, setFilled] = useState(0);
  useEffect(() => {
    if (!open || !tab) return;
    setName(tab.request?.name || tab.title || UNTITLED_REQUEST);
    // A folder that is no longer listed (deleted meanwhile) would hide the copy: the top level then.
    const own = tab.request?.collection_id;
    setFolder(own && byId.has(own) ? own : ROOT);
    setFormOpen(false);
    setError(null);
    setFilled((n) => n + 1);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, tab?.id]);

  // The lists read again while the dialog is open may drop the chosen folder.
  useEffect(() => {
    if (open && folder !== ROOT && !byId.has(folder)) setFolder(ROOT);
  }, [open, folder, byId]);

  // Selected only once the new name is drawn, or the drawing would put the caret at its end.
  useEffect(() => {
    if (!filled) return;
    nameRef.current?.focus();
    nameRef.current?.select();
  }, [filled]);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);

  if (!open || !tab) return null;

  const addFolder = async (newName: string) => {
    // Chosen by its id: an older folder may have the same name.
    const madeId = await useWorkspaceStore.getState().createNewCollection(newName, folder || null);
    if (madeId && useWorkspaceStore.getState().collections.some((c) => c.id === madeId)) setFolder(madeId);
    setFormOpen(false);
  };

  const submit = async () => {
    if (saving || !name.trim()) return;
    setSaving(true);
    setError(null);
    try {
      await useTabStore.getState().saveTabWithDetails(name.trim(), folder || null);
    } catch (err) {
      setError((err instanceof Error && err.message) || 'Gagal menyimpan request.');
    } finally {
      setSaving(false);
    }
  };

  const req = tab.request;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50" role="dialog" aria-label="Simpan Request (Save Request)" data-testid="dialog-save-request">
      <div className="w-[500px] max-w-[92vw] rounded-lg border border-border bg-surface shadow-xl">
        <div className="flex items-center justify-between border-b border-border px-4 py-3">
          <h2 className="flex items-center gap-2 text-sm font-semibold text-content-primary">
            <BookmarkPlus size={16} className="text-brand" /> Simpan Request (Save Request)
          </h2>
          <button type="button" title="Tutup" className="rounded p-1 text-content-secondary hover:bg-surface-hover" onClick={close}>
            <X size={16} />
          </button>
        </div>
        <form
          className="space-y-3 p-4 text-xs"
          onSubmit={(e) => {
            e.preventDefault();
            void submit();
          }}
        >
          {error && <div className="rounded border border-red-500/40 bg-red-500/10 px-3 py-2 text-red-500" data-testid="save-error">{error}</div>}
          <div className="truncate rounded border border-border bg-canvas px-2 py-1.5 font-mono text-content-secondary" data-testid="save-target">
            <span className="font-bold">{req?.method || tab.method || 'GET'}</span> {req?.url || '{{base_url}}'}
          </div>
          <label className="block">
            <span className="mb-1 block font-medium text-content-secondary">
              Nama Request <span className="text-red-500">*</span>
            </span>
            <input
              ref={nameRef}
              data-testid="save-name"
              className="w-full rounded border border-border bg-surface-input px-2 py-1.5 text-content-primary outline-none focus:border-brand"
              placeholder="Contoh: Get User Profile, Login Authentication"
              value={name}
              onChange={(e) => setName(e.target.value)}
            />
          </label>
          <div>
            <div className="mb-1 flex items-center justify-between">
              <span className="font-medium text-content-secondary">Pilih Koleksi / Folder Penyimpanan</span>
              {!formOpen && (
                <button type="button" className="text-brand hover:underline" onClick={() => setFormOpen(true)}>
                  Buat Folder Baru
                </button>
              )}
            </div>
            {formOpen && (
              <div className="mb-2">
                <NewFolderForm onAdd={(n) => void addFolder(n)} onCancel={() => setFormOpen(false)} />
              </div>
            )}
            <div className="relative">
            <Folder size={13} className="pointer-events-none absolute left-2 top-1/2 -translate-y-1/2 text-content-muted" aria-hidden />
            <select
              data-testid="save-folder"
              className="w-full rounded border border-border bg-surface-input py-1.5 pl-7 pr-2 text-content-primary outline-none focus:border-brand"
              value={folder}
              onChange={(e) => setFolder(e.target.value)}
            >
              <option value={ROOT}>(Root Workspace - Tanpa Folder)</option>
              {collections.map((c) => (
                <option key={c.id} value={c.id}>
                  {folderPath(c, byId)}
                </option>
              ))}
            </select>
            </div>
          </div>
          <div className="flex justify-end gap-2 pt-1">
            <button type="button" className="rounded px-3 py-1.5 text-content-secondary hover:bg-surface-hover" onClick={close}>
              Batal
            </button>
            <button
              type="submit"
              data-testid="save-submit"
              disabled={saving || !name.trim()}
              className="flex items-center gap-1.5 rounded bg-brand px-3 py-1.5 font-semibold text-white hover:bg-brand-hover disabled:opacity-50"
            >
              {saving && <Loader2 size={12} className="animate-spin" />}
              {saving ? 'Menyimpan...' : 'Simpan Request'}
            </button>
          </div>
        </form>
      </div>
    </div>
  );
}
