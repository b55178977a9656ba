import { BookmarkPlus, Calendar, Clock, Trash2, X } from 'lucide-react';
import { memo, useMemo } from 'react';
import type { HistoryEntry } from '../../api/types';
import { MethodLabel } from '../../components/MethodLabel';
import { StatusBadge } from '../../components/StatusBadge';
import { groupHistory, useHistoryStore, type HistoryGroup } from '../../stores/HistoryStore';
import { useTabStore } from '../../stores/TabStore';
import { openHistoryEntry } from './actions';
import { PaneEmpty, PaneHeader, PaneSearch, RowAction, RowActions } from './PaneParts';
import { useVirtualHeights } from '../../components/windowing';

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

// Fixed row heights, so the pane draws only the rows in view however long the history is.
const HEADING_HEIGHT = 24;
const CARD_HEIGHT = 52;

type HistoryRow = { kind: 'heading'; key: string; label: string; count: number } | { kind: 'card'; key: string; entry: HistoryEntry };

/** The groups as one list of headings and cards, in order. */
export function historyRows(groups: HistoryGroup[]): HistoryRow[] {
  const rows: HistoryRow[] = [];
  for (const g of groups) {
    rows.push({ kind: 'heading', key: 'g:' + g.label, label: g.label, count: g.entries.length });
    for (const e of g.entries) rows.push({ kind: 'card', key: 'e:' + e.id, entry: e });
  }
  return rows;
}

export function HistoryPane({ onSave }: { onSave: (entry: HistoryEntry) => void }) {
  const history = useHistoryStore((s) => s.history);
  const search = useHistoryStore((s) => s.search);
  const loadError = useHistoryStore((s) => s.loadError);
  const activeTabId = useTabStore((s) => s.activeTabId);
  const store = () => useHistoryStore.getState();
  const rows = useMemo(() => historyRows(groupHistory(history, search)), [history, search]);
  // Row tops, so a scroll position maps to the first row in view.
  const tops = useMemo(() => {
    const out = new Array<number>(rows.length + 1);
    out[0] = 0;
    for (let i = 0; i < rows.length; i++) out[i + 1] = out[i] + (rows[i].kind === 'heading' ? HEADING_HEIGHT : CARD_HEIGHT);
    return out;
  }, [rows]);
  const { ref, first, last } = useVirtualHeights(tops);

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
      {loadError && (
        <div
          role="alert"
          data-testid="history-load-error"
          className="mx-3 mb-2 rounded border border-red-500/40 bg-red-500/10 px-2 py-1 text-[11px] text-red-500"
        >
          Could not load the history: {loadError}
        </div>
      )}
      <div ref={ref} className="min-h-0 flex-1 overflow-y-auto px-2 pb-2" data-testid="history-list">
        {rows.length === 0 && search.trim() !== '' ? (
          <div data-testid="history-no-match">
            <PaneEmpty icon={Clock} title={`No match for "${search.trim()}"`} text="No request in the history matches this filter." />
          </div>
        ) : rows.length === 0 ? (
          <PaneEmpty icon={Clock} title="No requests in history" text="Send a request from any tab to automatically record it here." />
        ) : (
          <div className="relative" style={{ height: tops[rows.length] }}>
            <div className="absolute right-0 left-0" style={{ top: tops[first] }}>
              {rows.slice(first, last).map((row) =>
                row.kind === 'heading' ? (
                  <div
                    key={row.key}
                    data-testid="history-group"
                    style={{ height: HEADING_HEIGHT }}
                    className="flex items-end gap-1 px-1 pb-1 text-[10px] font-semibold tracking-wide text-content-muted"
                  >
                    <Calendar size={11} />
                    <span data-testid="history-group-label">{row.label}</span>
                    <span>({row.count})</span>
                  </div>
                ) : (
                  <HistoryCard key={row.key} entry={row.entry} active={activeTabId === 'hist-' + row.entry.id} onSave={onSave} />
                ),
              )}
            </div>
          </div>
        )}
      </div>
    </div>
  );
}

const HistoryCard = memo(function HistoryCard({ entry: e, active, onSave }: { entry: HistoryEntry; active: boolean; onSave: (entry: HistoryEntry) => void }) {
  return (
    <div style={{ height: CARD_HEIGHT }} className="pb-1">
      <div
        data-testid="history-card"
        className={`group relative h-full cursor-pointer rounded border px-2 py-1.5 text-xs ${active ? 'border-brand bg-brand-subtle' : 'border-transparent hover:bg-surface-hover'}`}
        onClick={() => void openHistoryEntry(e)}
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
            <RowAction title="Delete from history" danger onClick={() => void useHistoryStore.getState().deleteHistoryItem(e.id)}>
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
    </div>
  );
});
