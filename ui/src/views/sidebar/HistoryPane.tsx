import { BookmarkPlus, Calendar, Clock, Trash2, X } from 'lucide-react';
import type { HistoryEntry } from '../../api/types';
import { MethodLabel } from '../../components/MethodLabel';
import { StatusBadge } from '../../components/StatusBadge';
import { useHistoryStore } from '../../stores/HistoryStore';
import { useTabStore } from '../../stores/TabStore';
import { PaneEmpty, PaneHeader, PaneSearch, RowAction, RowActions } from './PaneParts';

/** The entry's name; else, for an http(s) URL that parses, its path and query; else the URL as stored. */
export function historyTitle(e: Pick<HistoryEntry, 'name' | 'url'>): string {
  if (e.name) return e.name;
  const url = e.url ?? '';
  if (url.startsWith('http://') || url.startsWith('https://')) {
    try {
      const u = new URL(url);
      return u.pathname + u.search;
    } catch {
      // not a URL after all: shown as stored
    }
  }
  return url;
}

const timeOfDay = (ms: number) => new Date(ms).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });

export function HistoryPane({ onSave }: { onSave: (entry: HistoryEntry) => void }) {
  const history = useHistoryStore((s) => s.history);
  const search = useHistoryStore((s) => s.search);
  const groups = useHistoryStore((s) => s.getGroupedHistory);
  const activeTabId = useTabStore((s) => s.activeTabId);
  const store = () => useHistoryStore.getState();
  const grouped = groups();

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="history-pane">
      <PaneHeader title="Request History">
        {history.length > 0 && (
          <button
            type="button"
            title="Clear all request history"
            className="flex items-center gap-1 rounded px-1 text-[11px] text-content-muted hover:text-red-500"
            onClick={() => {
              if (window.confirm('Are you sure you want to clear all request history?')) void store().clearAllHistory();
            }}
          >
            <Trash2 size={12} /> Clear all
          </button>
        )}
      </PaneHeader>
      <div className="px-3 pb-2">
        <PaneSearch testId="history-search" placeholder="Filter history..." value={search} onChange={(text) => void store().setSearch(text)} />
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-2 pb-2">
        {grouped.length === 0 ? (
          <PaneEmpty icon={Clock} title="No requests in history" text="Send a request from any tab to automatically record it here." />
        ) : (
          grouped.map((g) => (
            <div key={g.label} className="mb-2" data-testid="history-group">
              <div className="flex items-center gap-1 px-1 py-1 text-[10px] font-semibold tracking-wide text-content-muted">
                <Calendar size={11} />
                <span data-testid="history-group-label">{g.label}</span>
                <span>({g.entries.length})</span>
              </div>
              {g.entries.map((e) => {
                const active = activeTabId === 'hist-' + e.id;
                return (
                  <div
                    key={e.id}
                    data-testid="history-card"
                    className={`group relative mb-1 cursor-pointer rounded border px-2 py-1.5 text-xs ${active ? 'border-brand bg-brand-subtle' : 'border-transparent hover:bg-surface-hover'}`}
                    onClick={() => useTabStore.getState().openHistoryTab(e)}
                  >
                    <div className="flex items-center gap-1.5">
                      <MethodLabel method={e.method} />
                      <span className="min-w-0 flex-1 truncate text-content-primary" title={e.url}>
                        {historyTitle(e)}
                      </span>
                      <RowActions className="top-1 right-1">
                        <RowAction title="Save to Collection" onClick={() => onSave(e)}>
                          <BookmarkPlus size={12} />
                        </RowAction>
                        <RowAction title="Delete from history" danger onClick={() => void store().deleteHistoryItem(e.id)}>
                          <X size={12} />
                        </RowAction>
                      </RowActions>
                    </div>
                    <div className="mt-1 flex items-center gap-2 pl-0.5 text-[10px] text-content-muted">
                      <StatusBadge code={e.status_code} />
                      <span>{e.duration_ms}ms</span>
                      <span>{timeOfDay(e.executed_at)}</span>
                    </div>
                  </div>
                );
              })}
            </div>
          ))
        )}
      </div>
    </div>
  );
}
