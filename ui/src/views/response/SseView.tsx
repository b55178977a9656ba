import { Check, ChevronDown, ChevronRight, Copy } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { reindentJson } from '../../formats/jsonText';
import type { SseEvent } from '../../formats/sse';

function prettyData(data: string): string {
  if (data === '') return '(empty data)';
  return reindentJson(data, 2) ?? data;
}

const badge = (name: string) =>
  name === 'error' ? 'bg-red-500/15 text-red-500' : name === 'message' ? 'bg-blue-500/15 text-blue-500' : 'bg-cyan-500/15 text-cyan-500';

export interface SseViewState {
  filter: string;
  setFilter: (s: string) => void;
  expanded: Record<number, boolean>;
  setExpanded: (e: Record<number, boolean>) => void;
}

export function SseView({ events, state }: { events: SseEvent[]; state: SseViewState }) {
  const { filter, setFilter, expanded, setExpanded } = state;
  const [copied, setCopied] = useState<number | null>(null);
  const shown = useMemo(() => {
    const q = filter.toLowerCase();
    return events
      .map((ev, index) => ({ ev, index }))
      .filter(({ ev }) => !q || ev.event.toLowerCase().includes(q) || (ev.id ?? '').toLowerCase().includes(q) || ev.data.toLowerCase().includes(q));
  }, [events, filter]);
  useEffect(() => {
    if (copied === null) return;
    const t = setTimeout(() => setCopied(null), 2000);
    return () => clearTimeout(t);
  }, [copied]);

  const isOpen = (i: number) => expanded[i] !== false;
  const allExpanded = events.length > 0 && events.every((_, i) => i in expanded && expanded[i] === true);
  const bulk = () => {
    const next: Record<number, boolean> = { ...expanded };
    events.forEach((_, i) => (next[i] = !allExpanded));
    setExpanded(next);
  };

  return (
    <div className="flex h-full flex-col text-xs" data-testid="sse-view">
      <div className="flex items-center gap-2 border-b border-border p-2">
        <span className="font-semibold" data-testid="sse-count">
          Stream Events {shown.length} of {events.length} events
        </span>
        <div className="relative flex-1">
          <input
            className="w-full rounded border border-border bg-surface-input px-2 py-1"
            placeholder="Filter events or data..."
            value={filter}
            data-testid="sse-filter"
            onChange={(e) => setFilter(e.target.value)}
          />
          {filter && (
            <button type="button" className="absolute right-1 top-1 px-1" onClick={() => setFilter('')}>
              ×
            </button>
          )}
        </div>
        <button type="button" className="rounded border border-border px-2 py-1" onClick={bulk}>
          {allExpanded ? 'Collapse All' : 'Expand All'}
        </button>
      </div>
      <div className="min-h-0 flex-1 overflow-auto p-2">
        {shown.length === 0 ? (
          <div className="p-6 text-center text-content-muted">
            <div>No SSE events match your filter</div>
            <div>Try adjusting your search query.</div>
          </div>
        ) : (
          shown.map(({ ev, index }) => (
            <div key={index} className="mb-2 rounded border border-border" data-testid="sse-event">
              <div className="flex cursor-pointer items-center gap-2 px-2 py-1" onClick={() => setExpanded({ ...expanded, [index]: !isOpen(index) })}>
                <span className="text-content-muted">#{index + 1}</span>
                <span className={`rounded px-1 ${badge(ev.event)}`} data-testid="sse-event-name">
                  {ev.event}
                </span>
                {ev.id !== undefined && <span className="text-content-muted">id: {ev.id}</span>}
                {ev.retry !== undefined && <span className="text-content-muted">retry: {ev.retry}ms</span>}
                <span className="flex-1" />
                <button
                  type="button"
                  title="Copy event payload"
                  onClick={(e) => {
                    e.stopPropagation();
                    void navigator.clipboard?.writeText(ev.data).catch(() => {});
                    setCopied(index);
                  }}
                >
                  {copied === index ? <Check size={12} /> : <Copy size={12} />}
                </button>
                {isOpen(index) ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
              </div>
              {isOpen(index) && (
                <pre className="overflow-auto border-t border-border px-2 py-1 font-mono whitespace-pre-wrap" data-testid="sse-event-data">
                  {prettyData(ev.data)}
                </pre>
              )}
            </div>
          ))
        )}
      </div>
    </div>
  );
}
