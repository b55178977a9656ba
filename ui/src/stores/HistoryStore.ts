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
  loadHistory: (workspaceId?: string) => Promise<void>;
  setSearch: (text: string) => Promise<void>;
  deleteHistoryItem: (id: string) => Promise<void>;
  clearAllHistory: (workspaceId?: string) => Promise<void>;
  getGroupedHistory: () => HistoryGroup[];
}

const dayKey = (d: Date) => `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;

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
        key === today
          ? 'Today'
          : key === yesterday
            ? 'Yesterday'
            : date.toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' });
      group = { label, entries: [] };
      byKey.set(key, group);
      groups.push(group);
    }
    group.entries.push(entry);
  }
  return groups;
}

export const useHistoryStore = create<HistoryState>()((set, get) => ({
  history: [],
  search: '',
  loadHistory: async (workspaceId = DEFAULT_WORKSPACE_ID) => {
    try {
      const history = await EngineApi.getHistory(workspaceId, get().search);
      set({ history });
    } catch (err) {
      console.error('Failed to load history:', err);
      set({ history: [] });
    }
  },
  setSearch: async (text) => {
    set({ search: text });
    await get().loadHistory();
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
      set({ history: [] });
    } catch (err) {
      console.error('Failed to clear history:', err);
    }
  },
  getGroupedHistory: () => groupHistory(get().history, get().search),
}));
