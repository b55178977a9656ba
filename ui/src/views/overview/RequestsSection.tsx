// The requests section: every request of the collection's tree, with a search over them.
import { Plus, Search } from 'lucide-react';
import type { Collection, SavedRequest } from '../../api/types';
import { useTabStore } from '../../stores/TabStore';
import { openSavedRequest } from '../sidebar/actions';

const BADGE: Record<string, string> = {
  GET: 'bg-emerald-500/15 text-emerald-500',
  POST: 'bg-amber-500/15 text-amber-500',
  PUT: 'bg-blue-500/15 text-blue-500',
  PATCH: 'bg-purple-500/15 text-purple-500',
  DELETE: 'bg-red-500/15 text-red-500',
};

interface Props {
  collection: Collection;
  treeRequests: SavedRequest[];
  search: string;
  setSearch: (text: string) => void;
}

export function RequestsSection({ collection: c, treeRequests, search, setSearch }: Props) {
  const tabs = () => useTabStore.getState();
  const term = search.trim().toLowerCase();
  const listed = term ? treeRequests.filter((r) => [r.name, r.url, r.method].some((v) => (v ?? '').toLowerCase().includes(term))) : treeRequests;

  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center gap-2">
        <div className="relative flex-1">
          <Search size={12} className="pointer-events-none absolute top-1/2 left-2 -translate-y-1/2 text-content-muted" />
          <input
            className="w-full rounded border border-border bg-surface-input py-1.5 pr-2 pl-7 text-xs outline-none focus:border-brand"
            placeholder="Cari request berdasarkan nama, method, atau URL..."
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
        </div>
        <button
          type="button"
          className="flex items-center gap-1 rounded border border-border px-3 py-1.5 text-xs hover:bg-surface-hover"
          onClick={() => tabs().createNewTab(c.id)}
        >
          <Plus size={12} /> Tambah Request
        </button>
      </div>
      {listed.length === 0 ? (
        <div className="flex flex-col items-center gap-2 py-10 text-xs text-content-muted">
          <span>{term ? `Tidak ada request yang sesuai dengan pencarian "${search}"` : 'Belum ada request di dalam koleksi ini'}</span>
          <button
            type="button"
            className="rounded bg-brand px-3 py-1.5 font-semibold text-white hover:bg-brand-hover"
            onClick={() => tabs().createNewTab(c.id)}
          >
            Buat Request Pertama
          </button>
        </div>
      ) : (
        <div className="divide-y divide-border rounded border border-border" data-testid="overview-requests">
          {listed.map((r: SavedRequest) => (
            <div
              key={r.id}
              className="flex cursor-pointer items-center gap-3 px-3 py-2 text-xs hover:bg-surface-hover"
              onClick={() => void openSavedRequest(r)}
            >
              <span
                className={`w-14 shrink-0 rounded px-1.5 py-0.5 text-center font-mono text-[10px] font-bold ${BADGE[(r.method ?? '').toUpperCase()] ?? 'bg-surface-elevated text-content-muted'}`}
              >
                {r.method}
              </span>
              <span className="w-48 shrink-0 truncate font-medium">{r.name}</span>
              <span className="min-w-0 flex-1 truncate font-mono text-content-muted">{r.url || '{{base_url}}'}</span>
              <button
                type="button"
                title="Buka request di tab workbench"
                className="rounded border border-border px-2 py-0.5 hover:bg-surface-elevated"
                onClick={(e) => {
                  e.stopPropagation();
                  void openSavedRequest(r);
                }}
              >
                Open
              </button>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
