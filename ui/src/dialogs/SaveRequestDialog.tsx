import { FolderPlus, Loader2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useOpenDialog } from '../stores/DialogStore';
import { UNTITLED_REQUEST, useTabStore } from '../stores/TabStore';
import { useWorkspaceStore } from '../stores/WorkspaceStore';
import { DialogForm, DialogFrame, PANEL_LOOK } from './DialogFrame';
import { FolderPicker, ROOT, SaveDialogHeader, SaveError, SaveNameField, SaveTarget, useFolders } from './SaveDialogParts';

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
  const { byId } = useFolders();
  const [name, setName] = useState('');
  const [folder, setFolder] = useState(ROOT);
  const [formOpen, setFormOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const nameRef = useRef<HTMLInputElement>(null);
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
    // eslint-disable-next-line react-hooks/exhaustive-deps -- filled from the tab as it is when opened: its edits meanwhile do not refill the form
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
    // Escape closes it even from a field that keeps the key; the folder form stops the key itself.
    <DialogFrame
      label="Simpan Request (Save Request)"
      testId="dialog-save-request"
      onClose={close}
      escape={{ evenIfTaken: true }}
      overlayClassName="z-50 bg-black/50"
      panel={PANEL_LOOK}
      className="w-[500px] max-w-[92vw]"
    >
      <SaveDialogHeader title="Simpan Request (Save Request)" closeTitle="Tutup" onClose={close} />
      <DialogForm className="space-y-3 p-4 text-xs" onSubmit={() => void submit()}>
        <SaveError error={error} />
        <SaveTarget method={req?.method || tab.method || 'GET'} url={req?.url || '{{base_url}}'} testId="save-target" />
        <SaveNameField
          label={
            <>
              Nama Request <span className="text-red-500">*</span>
            </>
          }
          inputRef={nameRef}
          placeholder="Contoh: Get User Profile, Login Authentication"
          value={name}
          onChange={setName}
          testId="save-name"
        />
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
          <FolderPicker value={folder} onChange={setFolder} rootLabel="(Root Workspace - Tanpa Folder)" testId="save-folder" />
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
      </DialogForm>
    </DialogFrame>
  );
}
