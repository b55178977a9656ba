import { BookmarkPlus, Folder, X } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { DEFAULT_WORKSPACE_ID, EngineApi } from '../api/EngineApi';
import type { HistoryEntry, SavedRequest } from '../api/types';
import { useEscapeToClose } from '../components/useEscapeToClose';
import { fullHistoryEntry } from '../stores/HistoryStore';
import { useTabStore } from '../stores/TabStore';
import { useWorkspaceStore } from '../stores/WorkspaceStore';
import { folderPath } from '../views/sidebar/tree';

export interface SaveToCollectionDialogProps {
  isOpen: boolean;
  onClose: () => void;
  historyItem: HistoryEntry | null;
}

const ROOT = '';

export function SaveToCollectionDialog({ isOpen, onClose, historyItem }: SaveToCollectionDialogProps) {
  const collections = useWorkspaceStore((s) => s.collections);
  const [name, setName] = useState('');
  const [target, setTarget] = useState(ROOT);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const nameRef = useRef<HTMLInputElement>(null);
  const byId = useMemo(() => new Map(collections.map((c) => [c.id, c])), [collections]);

  useEffect(() => {
    if (!historyItem) return;
    setName(historyItem.name || historyItem.url);
    setTarget(collections.length > 0 ? collections[0].id : ROOT);
  }, [historyItem, collections]);

  useEffect(() => {
    if (isOpen && historyItem) {
      setError(null);
      nameRef.current?.focus();
    }
  }, [isOpen, historyItem]);

  useEscapeToClose(isOpen && !!historyItem, onClose);

  if (!isOpen || !historyItem) return null;
  const item = historyItem;

  const save = async () => {
    if (!name.trim()) {
      setError('Please provide a request name');
      return;
    }
    setSaving(true);
    setError(null);
    let h: HistoryEntry;
    try {
      // The list row may lack the body; the stored row has it.
      h = await fullHistoryEntry(item);
    } catch (err) {
      setError((err instanceof Error && err.message) || 'Failed to save request');
      setSaving(false);
      return;
    }
    const record: SavedRequest = {
      id: '',
      workspace_id: h.workspace_id || DEFAULT_WORKSPACE_ID,
      collection_id: target || null,
      name: name.trim(),
      method: h.method,
      url: h.url,
      headers: h.headers || '{}',
      params: h.params || '{}',
      body_type: h.body_type || 'none',
      body: h.body || '',
      auth: h.auth || JSON.stringify({ type: 'none' }),
      pre_request_script: '',
      test_script: '',
      settings: '{}',
    };
    try {
      const res = await EngineApi.saveRequest(record);
      useWorkspaceStore.getState().putSavedRequest(record, res);
      useTabStore.getState().openRequestTab({ ...record, id: res.id, updated_at: res.updated_at }, true);
      onClose();
    } catch (err) {
      setError((err instanceof Error && err.message) || 'Failed to save request');
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50" role="dialog" aria-label="Save to Collection" data-testid="dialog-save-to-collection">
      <div className="w-[460px] max-w-[92vw] rounded-lg border border-border bg-surface shadow-xl">
        <div className="flex items-center justify-between border-b border-border px-4 py-3">
          <h2 className="flex items-center gap-2 text-sm font-semibold text-content-primary">
            <BookmarkPlus size={16} className="text-brand" /> Save to Collection
          </h2>
          <button type="button" title="Close" className="rounded p-1 text-content-secondary hover:bg-surface-hover" onClick={onClose}>
            <X size={16} />
          </button>
        </div>
        <div className="space-y-3 p-4 text-xs">
          {error && <div className="rounded border border-red-500/40 bg-red-500/10 px-3 py-2 text-red-500" data-testid="save-error">{error}</div>}
          <label className="block">
            <span className="mb-1 block font-medium text-content-secondary">Request Name</span>
            <input
              ref={nameRef}
              className="w-full rounded border border-border bg-surface-input px-2 py-1.5 text-content-primary outline-none focus:border-brand"
              placeholder="e.g. Get User Profile"
              value={name}
              onChange={(e) => setName(e.target.value)}
            />
          </label>
          <label className="block">
            <span className="mb-1 block font-medium text-content-secondary">Target Collection</span>
            {collections.length > 0 ? (
            <div className="relative">
            <Folder size={13} className="pointer-events-none absolute left-2 top-1/2 -translate-y-1/2 text-content-muted" aria-hidden />
            <select
              className="w-full rounded border border-border bg-surface-input py-1.5 pl-7 pr-2 text-content-primary outline-none focus:border-brand"
              value={target}
              onChange={(e) => setTarget(e.target.value)}
            >
              <option value={ROOT}>(Root Workspace - No Folder)</option>
              {collections.map((c) => (
                <option key={c.id} value={c.id}>
                  {folderPath(c, byId)}
                </option>
              ))}
            </select>
            </div>
            ) : (
              <span className="block text-content-muted">No collections created yet. Request will be saved to the Root Workspace.</span>
            )}
          </label>
          <div className="truncate rounded border border-border bg-canvas px-2 py-1.5 font-mono text-content-secondary">
            <span className="font-bold">{item.method}</span> {item.url}
          </div>
        </div>
        <div className="flex justify-end gap-2 border-t border-border px-4 py-3 text-xs">
          <button type="button" className="rounded px-3 py-1.5 text-content-secondary hover:bg-surface-hover" onClick={onClose}>
            Cancel
          </button>
          <button type="button" disabled={saving} className="rounded bg-brand px-3 py-1.5 font-semibold text-white hover:bg-brand-hover disabled:opacity-50" onClick={() => void save()}>
            {saving ? 'Saving...' : 'Save Request'}
          </button>
        </div>
      </div>
    </div>
  );
}
