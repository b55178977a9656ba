import { create } from 'zustand';
import { DEFAULT_WORKSPACE_ID, EngineApi } from '../api/EngineApi';
import type { HistoryEntry } from '../api/types';

export interface HistoryGroup {
  label: string;
  entries: HistoryEntry[];
}

export interface HistoryState {
  history: HistoryEntry[];
  search: string;
  /** Why the last read of the list failed; null once a read succeeds. */
  loadError: string | null;
  loadHistory: (workspaceId?: string) => Promise<void>;
  setSearch: (text: string) => Promise<void>;
  deleteHistoryItem: (id: string) => Promise<void>;
  clearAllHistory: (workspaceId?: string) => Promise<void>;
  getGroupedHistory: () => HistoryGroup[];
}

/** How long typing in the filter must pause before the engine is asked. */
export const SEARCH_PAUSE_MS = 150;

const dayKey = (d: Date) => `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;

/** A list row may leave out the bodies, scripts and answer headers; a full row has `response_body`. */
export const isFullHistoryEntry = (e: HistoryEntry) => Object.prototype.hasOwnProperty.call(e, 'response_body');

/**
 * The entry with everything the engine stored for it: read by its id when the list row was a
 * summary. A row the engine no longer has comes back as it was given.
 */
export async function fullHistoryEntry(entry: HistoryEntry): Promise<HistoryEntry> {
  if (isFullHistoryEntry(entry)) return entry;
  const full = await EngineApi.getHistoryEntry(entry.workspace_id || DEFAULT_WORKSPACE_ID, entry.id);
  return full ?? entry;
}

/**
 * The new list with each entry that did not change replaced by the one already held, so the
 * cards of unchanged entries are not drawn again when a send reloads the list.
 */
export function keepSameEntries(held: HistoryEntry[], next: HistoryEntry[]): HistoryEntry[] {
  if (held.length === 0) return next;
  const byId = new Map(held.map((e) => [e.id, e]));
  const same = (a: HistoryEntry, b: HistoryEntry) => {
    const ka = Object.keys(a);
    if (ka.length !== Object.keys(b).length) return false;
    return ka.every((k) => (a as unknown as Record<string, unknown>)[k] === (b as unknown as Record<string, unknown>)[k]);
  };
  return next.map((e) => {
    const old = byId.get(e.id);
    return old && same(old, e) ? old : e;
  });
}

/** Groups entries by local calendar day, keeping the list's order. */
export function groupHistory(history: HistoryEntry[], search: string, now: Date = new Date()): HistoryGroup[] {
  const needle = search.trim().toLowerCase();
  const kept = needle
    ? history.filter(
        (e) =>
          (e.url ?? '').toLowerCase().includes(needle) ||
          (e.method ?? '').toLowerCase().includes(needle) ||
          (typeof e.name === 'string' && e.name.toLowerCase().includes(needle)),
      )
    : history;
  const today = dayKey(now);
  const y = new Date(now);
  y.setDate(y.getDate() - 1);
  const yesterday = dayKey(y);
  const groups: HistoryGroup[] = [];
  const byKey = new Map<string, HistoryGroup>();
  for (const entry of kept) {
    const date = new Date(entry.executed_at);
    const key = dayKey(date);
    let group = byKey.get(key);
    if (!group) {
      const label =
        key === today ? 'Today' : key === yesterday ? 'Yesterday' : date.toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' });
      group = { label, entries: [] };
      byKey.set(key, group);
      groups.push(group);
    }
    group.entries.push(entry);
  }
  return groups;
}

const messageOf = (err: unknown) => (err instanceof Error && err.message ? err.message : String(err));

export const useHistoryStore = create<HistoryState>()((set, get) => {
  // Each read is numbered: only the newest one may write the list, so a slow answer to a
  // search the user has already typed past never replaces the answer to the text now shown.
  let lastRead = 0;
  let typing: { timer: ReturnType<typeof setTimeout>; done: () => void } | null = null;

  return {
    history: [],
    search: '',
    loadError: null,
    loadHistory: async (workspaceId = DEFAULT_WORKSPACE_ID) => {
      const read = ++lastRead;
      const search = get().search;
      try {
        const history = await EngineApi.getHistory(workspaceId, search, 100, true);
        if (read === lastRead && get().search === search) set({ history: keepSameEntries(get().history, history), loadError: null });
      } catch (err) {
        console.error('Failed to load history:', err);
        // What was shown stays, with the reason beside it.
        if (read === lastRead) set({ loadError: messageOf(err) });
      }
    },
    setSearch: (text) => {
      set({ search: text });
      // A keystroke replaces the one still waiting to be sent; that one's caller is let go.
      if (typing) {
        clearTimeout(typing.timer);
        typing.done();
      }
      return new Promise<void>((resolve) => {
        const entry = {
          done: resolve,
          timer: setTimeout(() => {
            if (typing === entry) typing = null;
            void get().loadHistory().then(resolve);
          }, SEARCH_PAUSE_MS),
        };
        typing = entry;
      });
    },
    deleteHistoryItem: async (id) => {
      try {
        await EngineApi.deleteHistoryItem(id);
        set({ history: get().history.filter((e) => e.id !== id) });
      } catch (err) {
        console.error('Failed to delete history item:', err);
      }
    },
    clearAllHistory: async (workspaceId = DEFAULT_WORKSPACE_ID) => {
      try {
        await EngineApi.clearHistory(workspaceId);
        lastRead++;
        set({ history: [], loadError: null });
      } catch (err) {
        console.error('Failed to clear history:', err);
      }
    },
    getGroupedHistory: () => groupHistory(get().history, get().search),
  };
});
