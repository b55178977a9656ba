import { AlertTriangle, Bell, RefreshCw, X } from 'lucide-react';
import { ENGINE_UNREACHABLE, useEngineStatusStore } from '../api/EngineStatusStore';
import { useConnectionStore } from '../stores/ConnectionStore';
import { useEnvironmentStore } from '../stores/EnvironmentStore';
import { useSyncStore } from '../stores/SyncStore';
import { useWorkspaceStore } from '../stores/WorkspaceStore';
import { DownloadStrip } from './DownloadStrip';

export function RemoteChangesBanner() {
  const mode = useConnectionStore((s) => s.mode);
  const hasRemoteUpdates = useSyncStore((s) => s.hasRemoteUpdates);
  const isSyncing = useSyncStore((s) => s.isSyncing);
  if (!hasRemoteUpdates || mode === 'local') return null;

  const refresh = async () => {
    const sync = useSyncStore.getState();
    await sync.syncNow();
    // Left conflicts open the conflict dialog instead; a failure is said under the banner, which stays.
    if (useSyncStore.getState().conflicts.length > 0 || useSyncStore.getState().syncError !== null) return;
    await Promise.all([useWorkspaceStore.getState().loadData(), useEnvironmentStore.getState().loadEnvironments()]);
    useSyncStore.getState().clearNotification();
  };

  return (
    <div
      className="flex shrink-0 items-center gap-2 border-b border-border bg-brand-subtle px-3 py-1.5 text-xs text-content-primary"
      data-testid="remote-banner"
    >
      <Bell size={13} className="text-brand" />
      <span>Perubahan baru tersedia di workspace ini.</span>
      <button
        type="button"
        className="ml-auto flex items-center gap-1 rounded bg-brand px-2 py-0.5 text-white disabled:opacity-60"
        disabled={isSyncing}
        onClick={refresh}
      >
        <RefreshCw size={12} className={isSyncing ? 'animate-spin' : ''} />
        Refresh
      </button>
      <button
        type="button"
        className="rounded px-2 py-0.5 text-content-secondary hover:bg-surface-hover"
        title="Dismiss"
        onClick={() => useSyncStore.getState().clearNotification()}
      >
        Nanti
      </button>
    </div>
  );
}

/**
 * Under the header, in the page's flow (so it covers no control): why the last sync failed,
 * that the engine cannot be reached, and where the desktop window saved a download.
 */
export function StatusStrips() {
  const mode = useConnectionStore((s) => s.mode);
  const syncError = useSyncStore((s) => s.syncError);
  const reachable = useEngineStatusStore((s) => s.reachable);
  return (
    <>
      {!reachable && (
        <div
          role="alert"
          className="flex shrink-0 items-center gap-2 border-b border-red-500/40 bg-red-500/10 px-3 py-1.5 text-xs text-red-500"
          data-testid="engine-unreachable"
        >
          <AlertTriangle size={13} />
          <span>{ENGINE_UNREACHABLE}</span>
        </div>
      )}
      {syncError !== null && mode !== 'local' && (
        <div
          role="alert"
          className="flex shrink-0 items-center gap-2 border-b border-red-500/40 bg-red-500/10 px-3 py-1.5 text-xs text-red-500"
          data-testid="sync-error"
        >
          <AlertTriangle size={13} />
          <span className="min-w-0 flex-1 break-words">Sync failed: {syncError}</span>
          <button type="button" className="rounded px-2 py-0.5 hover:bg-surface-hover" title="Dismiss" onClick={() => useSyncStore.getState().clearSyncError()}>
            <X size={12} />
          </button>
        </div>
      )}
      <DownloadStrip />
    </>
  );
}
