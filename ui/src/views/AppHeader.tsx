import { ChevronDown, Cloud, Cookie, Database, Download, Globe, Monitor, Moon, RefreshCw, Server, Settings, Sun, Zap } from 'lucide-react';
import { useState } from 'react';
import { useConnectionStore } from '../stores/ConnectionStore';
import { useEnvironmentStore } from '../stores/EnvironmentStore';
import { useThemeStore } from '../stores/ThemeStore';
import { useSyncStore } from '../stores/SyncStore';
import { useWorkspaceStore } from '../stores/WorkspaceStore';

export interface AppHeaderProps {
  onOpenSettings: () => void;
  onOpenEnvironments: () => void;
  onOpenImport: () => void;
  onOpenCookies?: () => void;
  onOpenMockServers?: () => void;
}

const btn = 'flex items-center gap-1.5 rounded px-2 py-1 text-xs text-content-secondary hover:bg-surface-hover hover:text-content-primary';

function ModeBadge({ mode, onClick }: { mode: string; onClick: () => void }) {
  const [Icon, label] = mode === 'cloud' ? [Cloud, 'Ombrix Cloud'] : mode === 'onprem' ? [Server, 'On-Premise'] : [Database, 'Local (Offline)'];
  return (
    <button type="button" className={`${btn} border border-border`} title="Click to change connection mode" onClick={onClick} data-testid="mode-badge">
      <Icon size={13} />
      {label}
    </button>
  );
}

function EnvironmentPicker({ onManage }: { onManage: () => void }) {
  const environments = useEnvironmentStore((s) => s.environments);
  const activeId = useEnvironmentStore((s) => s.activeEnvironmentId);
  const setActive = useEnvironmentStore((s) => s.setActiveEnvironment);
  const [open, setOpen] = useState(false);
  const active = environments.find((e) => e.id === activeId);
  const choose = (id: string | null) => {
    setOpen(false);
    setActive(id).catch((err: unknown) => console.error('Failed to change environment:', err));
  };
  return (
    <div className="relative" onMouseLeave={() => setOpen(false)}>
      <button type="button" className={btn} onClick={() => setOpen(!open)} data-testid="env-picker">
        <Globe size={13} />
        <span className="max-w-[120px] truncate" data-testid="env-picker-label">
          {active ? active.name : 'No Environment'}
        </span>
        <ChevronDown size={12} />
      </button>
      {open && (
        <div className="absolute right-0 top-full z-40 min-w-[200px] rounded border border-border bg-surface-elevated py-1 shadow-lg" data-testid="env-menu">
          <div className="px-3 py-1 text-[10px] font-semibold text-content-muted">Environments</div>
          <button type="button" className={`${btn} w-full`} onClick={() => choose(null)}>
            <span className="w-2">{activeId === null ? '•' : ''}</span>No Environment
          </button>
          {environments.map((e) => (
            <button key={e.id} type="button" className={`${btn} w-full`} onClick={() => choose(e.id)}>
              <span className="w-2 text-brand">{e.id === activeId ? '•' : ''}</span>
              {e.name}
            </button>
          ))}
          <div className="my-1 border-t border-border" />
          <button
            type="button"
            className={`${btn} w-full`}
            onClick={() => {
              setOpen(false);
              onManage();
            }}
          >
            Manage Environments...
          </button>
        </div>
      )}
    </div>
  );
}

function ThemeButton() {
  const theme = useThemeStore((s) => s.theme);
  const toggle = useThemeStore((s) => s.toggleTheme);
  const [Icon, name] = theme === 'dark' ? [Moon, 'Dark'] : theme === 'light' ? [Sun, 'Light'] : [Monitor, 'System (OS)'];
  return (
    <button type="button" className={btn} title={`Theme: ${name} (Click to switch)`} onClick={toggle} data-testid="theme-toggle">
      <Icon size={14} />
    </button>
  );
}

function SyncButton() {
  const busy = useSyncStore((s) => s.isSyncing);
  const mode = useConnectionStore((s) => s.mode);
  // The sync store's sync: conflicts open their dialog, a failure shows under the header.
  const sync = async () => {
    if (mode === 'local') return;
    await useSyncStore.getState().syncNow();
    const after = useSyncStore.getState();
    if (after.conflicts.length === 0 && after.syncError === null) await useWorkspaceStore.getState().loadData();
  };
  return (
    <button type="button" className={btn} title="Sync with Server" disabled={busy} onClick={() => void sync()} data-testid="sync-button">
      <RefreshCw size={13} className={busy ? 'animate-spin' : ''} />
      Sync
    </button>
  );
}

export function AppHeader({ onOpenSettings, onOpenEnvironments, onOpenImport, onOpenCookies, onOpenMockServers }: AppHeaderProps) {
  const mode = useConnectionStore((s) => s.mode);
  return (
    <header className="flex h-11 shrink-0 items-center gap-2 border-b border-border bg-surface-elevated px-3" data-testid="app-header">
      <div className="flex items-center gap-2">
        <div className="flex h-6 w-6 items-center justify-center rounded bg-brand text-xs font-bold text-white">O</div>
        <span className="text-sm font-semibold text-content-primary">Ombrix</span>
        <span className="rounded bg-brand-subtle px-1.5 text-[10px] text-brand">v2.0</span>
      </div>
      <div className="mx-1 h-5 w-px bg-border" />
      <span className="text-xs text-content-secondary">
        Workspace: <span className="text-content-primary">Personal</span>
      </span>
      <button type="button" className={btn} title="Import cURL or Postman Collection" onClick={onOpenImport}>
        <Download size={13} />
        Import
      </button>
      <div className="ml-auto flex items-center gap-1">
        <EnvironmentPicker onManage={onOpenEnvironments} />
        {onOpenCookies && (
          <button type="button" className={btn} title="Manage Cookies" onClick={onOpenCookies}>
            <Cookie size={13} />
            Cookies
          </button>
        )}
        {onOpenMockServers && (
          <button type="button" className={btn} title="Local Mock Servers" onClick={onOpenMockServers}>
            <Zap size={13} />
            Mock
          </button>
        )}
        <ModeBadge mode={mode} onClick={onOpenSettings} />
        {mode !== 'local' && <SyncButton />}
        <ThemeButton />
        <button type="button" className={btn} title="Settings & Connection" onClick={onOpenSettings} data-testid="settings-button">
          <Settings size={14} />
        </button>
      </div>
    </header>
  );
}
