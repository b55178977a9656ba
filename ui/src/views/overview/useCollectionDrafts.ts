// What the user edits on a collection's overview: its name and its documentation (the working
// text, what was last saved, the view mode). Held above the sections, so that switching section
// keeps unsaved text.
import { useEffect, useState } from 'react';
import type { Collection } from '../../api/types';
import { useWorkspaceStore } from '../../stores/WorkspaceStore';

export type DocMode = 'edit' | 'preview' | 'split';

export interface CollectionDrafts {
  editName: string;
  setEditName: (name: string) => void;
  mode: DocMode;
  setMode: (m: DocMode | ((m: DocMode) => DocMode)) => void;
  working: string;
  setWorking: (text: string) => void;
  saved: string;
  changed: boolean;
  saving: boolean;
  justSaved: boolean;
  saveError: string | null;
  save: () => Promise<void>;
}

export function useCollectionDrafts(collectionId: string, collection: Collection | undefined): CollectionDrafts {
  const [editName, setEditName] = useState('');
  const [mode, setMode] = useState<DocMode>('preview');
  const [working, setWorking] = useState('');
  const [saved, setSaved] = useState('');
  const [saving, setSaving] = useState(false);
  const [justSaved, setJustSaved] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);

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

  const save = async () => {
    if (saving) return;
    setSaving(true);
    setSaveError(null);
    const text = working;
    try {
      await useWorkspaceStore.getState().updateCollection(collectionId, { description: text });
      setSaved(text);
      setJustSaved(true);
    } catch (err) {
      setSaveError((err instanceof Error && err.message) || 'Gagal menyimpan dokumentasi');
    } finally {
      setSaving(false);
    }
  };

  return { editName, setEditName, mode, setMode, working, setWorking, saved, changed: working !== saved, saving, justSaved, saveError, save };
}
