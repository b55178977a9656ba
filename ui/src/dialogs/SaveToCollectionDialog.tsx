import { useEffect, useRef, useState } from 'react';
import { DEFAULT_WORKSPACE_ID, EngineApi } from '../api/EngineApi';
import type { HistoryEntry, SavedRequest } from '../api/types';
import { fullHistoryEntry } from '../stores/HistoryStore';
import { useTabStore } from '../stores/TabStore';
import { useWorkspaceStore } from '../stores/WorkspaceStore';
import { DialogFrame, PANEL_LOOK } from './DialogFrame';
import { FolderPicker, ROOT, SaveDialogHeader, SaveError, SaveNameField, SaveTarget, useFolders } from './SaveDialogParts';

export interface SaveToCollectionDialogProps {
  isOpen: boolean;
  onClose: () => void;
  historyItem: HistoryEntry | null;
}

export function SaveToCollectionDialog({ isOpen, onClose, historyItem }: SaveToCollectionDialogProps) {
  const { collections } = useFolders();
  const [name, setName] = useState('');
  const [target, setTarget] = useState(ROOT);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const nameRef = useRef<HTMLInputElement>(null);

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
    <DialogFrame
      label="Save to Collection"
      testId="dialog-save-to-collection"
      onClose={onClose}
      overlayClassName="z-50 bg-black/50"
      panel={PANEL_LOOK}
      className="w-[460px] max-w-[92vw]"
    >
      <SaveDialogHeader title="Save to Collection" closeTitle="Close" onClose={onClose} />
      <div className="space-y-3 p-4 text-xs">
        <SaveError error={error} />
        <SaveNameField label="Request Name" inputRef={nameRef} placeholder="e.g. Get User Profile" value={name} onChange={setName} />
        <label className="block">
          <span className="mb-1 block font-medium text-content-secondary">Target Collection</span>
          {collections.length > 0 ? (
            <FolderPicker value={target} onChange={setTarget} rootLabel="(Root Workspace - No Folder)" />
          ) : (
            <span className="block text-content-muted">No collections created yet. Request will be saved to the Root Workspace.</span>
          )}
        </label>
        <SaveTarget method={item.method} url={item.url} />
      </div>
      <div className="flex justify-end gap-2 border-t border-border px-4 py-3 text-xs">
        <button type="button" className="rounded px-3 py-1.5 text-content-secondary hover:bg-surface-hover" onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          disabled={saving}
          className="rounded bg-brand px-3 py-1.5 font-semibold text-white hover:bg-brand-hover disabled:opacity-50"
          onClick={() => void save()}
        >
          {saving ? 'Saving...' : 'Save Request'}
        </button>
      </div>
    </DialogFrame>
  );
}
