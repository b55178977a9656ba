import { Clock, Folder, Globe, Server } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import type { Collection, HistoryEntry } from '../api/types';
import { openDialog } from '../stores/DialogStore';
import { useEnvironmentStore } from '../stores/EnvironmentStore';
import { useHistoryStore } from '../stores/HistoryStore';
import { exportFolderFile } from './sidebar/actions';
import { CollectionsPane } from './sidebar/CollectionsPane';
import { EnvironmentsPane } from './sidebar/EnvironmentsPane';
import { HistoryPane } from './sidebar/HistoryPane';

export interface SidebarProps {
  onOpenEnvironments?: (envId?: string) => void;
  onOpenMockServer?: (collectionId?: string) => void;
}

type Pane = 'collections' | 'environments' | 'history';

// Drawn by App as the one open dialog, like every other dialog.
const openAccess = (collection: Collection) => openDialog({ name: 'collectionAccess', collection });
const openSaveToCollection = (historyItem: HistoryEntry) => openDialog({ name: 'saveToCollection', historyItem });

function PaneButton({ active, onClick, icon, label, count }: { active: boolean; onClick: () => void; icon: ReactNode; label: string; count?: number }) {
  return (
    <button
      type="button"
      data-testid={`pane-${label.toLowerCase()}`}
      className={`relative flex min-w-0 shrink-0 flex-col items-center gap-0.5 rounded px-2 py-1 text-[10px] font-medium ${active ? 'bg-brand-subtle text-brand' : 'text-content-secondary hover:bg-surface-hover'}`}
      onClick={onClick}
    >
      <span className="relative">
        {icon}
        {count !== undefined && count > 0 && (
          <span className="absolute -top-1.5 left-3 rounded-full bg-surface-elevated px-1 text-[9px] leading-tight text-content-secondary">{count}</span>
        )}
      </span>
      {label}
    </button>
  );
}

export function Sidebar({ onOpenEnvironments, onOpenMockServer }: SidebarProps) {
  const [pane, setPane] = useState<Pane>('collections');
  const envCount = useEnvironmentStore((s) => s.environments.length);
  const historyCount = useHistoryStore((s) => s.history.length);

  useEffect(() => {
    void useHistoryStore.getState().loadHistory();
  }, []);

  return (
    <div className="flex h-full w-full flex-col" data-testid="sidebar">
      <div className="flex items-center gap-0.5 border-b border-border px-1.5 py-1">
        <PaneButton active={pane === 'collections'} onClick={() => setPane('collections')} icon={<Folder size={14} />} label="Collections" />
        <PaneButton
          active={pane === 'environments'}
          onClick={() => {
            setPane('environments');
            void useEnvironmentStore.getState().loadEnvironments();
          }}
          icon={<Globe size={14} />}
          label="Environments"
          count={envCount}
        />
        <PaneButton
          active={pane === 'history'}
          onClick={() => {
            setPane('history');
            void useHistoryStore.getState().loadHistory();
          }}
          icon={<Clock size={14} />}
          label="History"
          count={historyCount}
        />
        {onOpenMockServer && (
          <button
            type="button"
            title="Open Mock Servers Modal"
            className="ml-auto flex shrink-0 flex-col items-center gap-0.5 rounded px-2 py-1 text-[10px] font-medium text-content-secondary hover:bg-surface-hover"
            onClick={() => onOpenMockServer()}
          >
            <Server size={14} /> Mock
          </button>
        )}
      </div>
      {/* Every pane stays mounted, so its filters and expanded folders outlive a look at another. */}
      <div className={pane === 'collections' ? 'flex min-h-0 flex-1 flex-col' : 'hidden'}>
        <CollectionsPane onOpenMockServer={onOpenMockServer} onOpenAccess={openAccess} onExportCollection={exportFolderFile} />
      </div>
      <div className={pane === 'environments' ? 'flex min-h-0 flex-1 flex-col' : 'hidden'}>
        <EnvironmentsPane onOpenEnvironments={onOpenEnvironments} />
      </div>
      <div className={pane === 'history' ? 'flex min-h-0 flex-1 flex-col' : 'hidden'}>
        <HistoryPane onSave={openSaveToCollection} />
      </div>
    </div>
  );
}
