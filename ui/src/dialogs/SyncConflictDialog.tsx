import { AlertTriangle, Loader2 } from 'lucide-react';
import { useEnvironmentStore } from '../stores/EnvironmentStore';
import { useSyncStore } from '../stores/SyncStore';
import { useWorkspaceStore } from '../stores/WorkspaceStore';
import { DialogFrame, plainBtn, primaryBtn } from './DialogFrame';

export interface SyncConflictDialogProps {
  isOpen: boolean;
  onClose: () => void;
}

const text = (v: unknown) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

export function SyncConflictDialog({ isOpen, onClose }: SyncConflictDialogProps) {
  const conflicts = useSyncStore((s) => s.conflicts);
  const isSyncing = useSyncStore((s) => s.isSyncing);
  if (!isOpen || conflicts.length === 0) return null;

  const resolve = async (strategy: 'mine' | 'server') => {
    try {
      await useSyncStore.getState().resolveConflict(strategy);
    } catch (err) {
      // The list stays as it was; the user may try again.
      console.error('Failed to resolve conflicts:', err);
      return;
    }
    await Promise.all([useWorkspaceStore.getState().loadData(), useEnvironmentStore.getState().loadEnvironments()]);
    onClose();
  };

  return (
    <DialogFrame label="Sync conflict detected" testId="dialog-conflicts" className="w-[520px]" onClose={onClose}>
      <div className="flex flex-col gap-3 p-5 text-xs">
        <div className="flex items-center gap-2 text-sm font-semibold">
          <AlertTriangle size={18} className="text-amber-500" /> Sync conflict detected
        </div>
        <p className="text-content-secondary">The following items were modified by another user on the server. Choose how to resolve them:</p>
        <ul className="max-h-60 overflow-auto rounded border border-border">
          {conflicts.map((c, i) => (
            <li
              key={`${text(c.id)}-${i}`}
              className="flex items-center justify-between gap-2 border-b border-border px-3 py-2 last:border-b-0"
              data-testid="conflict-item"
            >
              <span className="min-w-0 truncate font-medium">{text(c.name) || text(c.id)}</span>
              <span className="shrink-0 rounded bg-surface-elevated px-1.5 text-content-muted">{text(c.kind)}</span>
            </li>
          ))}
        </ul>
        <div className="flex flex-col gap-2">
          <button type="button" className={`${primaryBtn} justify-center`} disabled={isSyncing} onClick={() => void resolve('mine')}>
            {isSyncing && <Loader2 size={13} className="animate-spin" />}
            Keep my changes (overwrite server)
          </button>
          <button type="button" className={`${plainBtn} justify-center`} disabled={isSyncing} onClick={() => void resolve('server')}>
            {isSyncing && <Loader2 size={13} className="animate-spin" />}
            Use server version (discard mine)
          </button>
          <button type="button" className={`${plainBtn} justify-center`} disabled={isSyncing} onClick={onClose}>
            Decide later
          </button>
        </div>
      </div>
    </DialogFrame>
  );
}
