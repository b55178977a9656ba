import { create } from 'zustand';
import type { Collection, HistoryEntry } from '../api/types';

/**
 * The one dialog or panel that is open, and what it was opened for. A new dialog adds a
 * case here and one element in App; nothing else keeps an open flag.
 */
export type OpenDialog =
  | { name: 'settings' }
  | { name: 'environments'; envId: string | null }
  | { name: 'import' }
  | { name: 'cookies' }
  | { name: 'mockServers'; collectionId: string | null }
  | { name: 'onboarding' }
  | { name: 'syncConflicts' }
  | { name: 'saveRequest' }
  | { name: 'collectionRunner'; collection: Collection }
  | { name: 'codeSnippet' }
  | { name: 'saveExample' }
  | { name: 'extractVariable' }
  | { name: 'collectionAccess'; collection: Collection }
  | { name: 'saveToCollection'; historyItem: HistoryEntry };

export type DialogName = OpenDialog['name'];

export interface DialogState {
  openDialog: OpenDialog | null;
  /** Opens a dialog in place of the open one; while the first-run wizard is open, nothing else opens. */
  showDialog: (dialog: OpenDialog) => void;
  /** Closes the named dialog; another dialog opened meanwhile stays open. Without a name, closes whatever is open. */
  closeDialog: (name?: DialogName) => void;
}

export const useDialogStore = create<DialogState>()((set, get) => ({
  openDialog: null,
  showDialog: (dialog) => {
    // The first-run wizard is left only by finishing it: nothing opened meanwhile replaces it.
    if (get().openDialog?.name === 'onboarding' && dialog.name !== 'onboarding') return;
    set({ openDialog: dialog });
  },
  closeDialog: (name) => {
    const cur = get().openDialog;
    if (cur && (name === undefined || cur.name === name)) set({ openDialog: null });
  },
}));

export const openDialog = (dialog: OpenDialog) => useDialogStore.getState().showDialog(dialog);
export const closeDialog = (name?: DialogName) => useDialogStore.getState().closeDialog(name);

/** The open dialog when it is `name`, typed to its case; otherwise null. */
export function useOpenDialog<N extends DialogName>(name: N): Extract<OpenDialog, { name: N }> | null {
  return useDialogStore((s) => (s.openDialog?.name === name ? (s.openDialog as Extract<OpenDialog, { name: N }>) : null));
}
