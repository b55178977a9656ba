import { create } from 'zustand';
import { EngineApi, REALTIME_URL } from '../api/EngineApi';
import type { Conflict } from '../api/types';

export const REALTIME_RECONNECT_MS = 3000;

/** The engine's text for a push the team server refused with conflicts (its 409 answer says "conflict"). */
const CONFLICT_ERROR = /^conflict$|\bsync conflict\(s\) detected\b/;

export interface SyncState {
  hasRemoteUpdates: boolean;
  isChecking: boolean;
  isSyncing: boolean;
  realtimeEnabled: boolean;
  conflicts: Conflict[];
  /** Why the last sync failed when it left no conflicts; null after a good one. */
  syncError: string | null;
  /** Counts the syncs that ended in conflicts, so each one opens the conflict dialog again. */
  conflictRound: number;
  checkRemote: () => Promise<void>;
  syncNow: () => Promise<void>;
  resolveConflict: (strategy: 'mine' | 'server') => Promise<void>;
  clearNotification: () => void;
  clearSyncError: () => void;
  connectRealtime: () => void;
  disconnectRealtime: () => void;
}

// One socket and one pending reconnect for the page, kept outside the rendered state.
let socket: WebSocket | null = null;
let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
// Counts the notices of remote changes: a sync clears the notice only when none came while it
// ran, since a change announced then may have reached the team server after the sync pulled.
let notices = 0;
const noticed = () => ++notices;

export const useSyncStore = create<SyncState>()((set, get) => ({
  hasRemoteUpdates: false,
  isChecking: false,
  isSyncing: false,
  realtimeEnabled: false,
  conflicts: [],
  syncError: null,
  conflictRound: 0,

  checkRemote: async () => {
    if (get().isChecking) return;
    set({ isChecking: true });
    try {
      const status = await EngineApi.getRemoteStatus();
      if (status.has_updates) noticed();
      set({ hasRemoteUpdates: status.has_updates });
    } catch {
      // the check reports nothing
    } finally {
      set({ isChecking: false });
    }
  },

  syncNow: async () => {
    set({ isSyncing: true, syncError: null });
    const seen = notices;
    try {
      await EngineApi.triggerSyncNow();
      set({ hasRemoteUpdates: get().hasRemoteUpdates && notices !== seen, conflicts: [] });
    } catch (err) {
      console.error('Sync failed:', err);
      const message = err instanceof Error && err.message ? err.message : 'Sync failed';
      // A refused push leaves conflicts to decide; any other failure is said as it is.
      const conflicts = CONFLICT_ERROR.test(message) ? await EngineApi.getConflicts() : [];
      if (conflicts.length > 0) set({ conflicts, conflictRound: get().conflictRound + 1 });
      else set({ syncError: message });
    } finally {
      set({ isSyncing: false });
    }
  },

  resolveConflict: async (strategy) => {
    set({ isSyncing: true });
    const seen = notices;
    try {
      await EngineApi.resolveConflicts(strategy);
      set({ conflicts: [], hasRemoteUpdates: get().hasRemoteUpdates && notices !== seen });
    } finally {
      set({ isSyncing: false });
    }
  },

  clearNotification: () => set({ hasRemoteUpdates: false }),
  clearSyncError: () => set({ syncError: null }),

  connectRealtime: () => {
    if (socket && (socket.readyState === WebSocket.CONNECTING || socket.readyState === WebSocket.OPEN)) return;
    set({ realtimeEnabled: true });
    if (reconnectTimer !== null) {
      clearTimeout(reconnectTimer);
      reconnectTimer = null;
    }
    let ws: WebSocket;
    try {
      ws = new WebSocket(REALTIME_URL);
    } catch {
      socket = null;
      return;
    }
    socket = ws;
    // A socket that opens again may have found an engine that started meanwhile and forgot the
    // page's configuration: its health answer tells (the page's restart listeners act on it).
    ws.onopen = () => void EngineApi.checkEngineHealth();
    ws.onmessage = (ev: MessageEvent) => {
      if (typeof ev.data !== 'string') return;
      try {
        const msg = JSON.parse(ev.data) as { event?: unknown } | null;
        if (msg && msg.event === 'workspace_updated') {
          noticed();
          set({ hasRemoteUpdates: true });
        }
      } catch {
        // not JSON: ignored
      }
    };
    ws.onerror = () => {
      try {
        ws.close();
      } catch {
        // already closing
      }
    };
    ws.onclose = () => {
      if (socket !== ws) return;
      socket = null;
      if (get().realtimeEnabled && reconnectTimer === null) {
        reconnectTimer = setTimeout(() => {
          reconnectTimer = null;
          if (get().realtimeEnabled) get().connectRealtime();
        }, REALTIME_RECONNECT_MS);
      }
    };
  },

  disconnectRealtime: () => {
    set({ realtimeEnabled: false });
    if (reconnectTimer !== null) {
      clearTimeout(reconnectTimer);
      reconnectTimer = null;
    }
    const ws = socket;
    socket = null;
    if (ws) {
      try {
        ws.close();
      } catch {
        // already closed
      }
    }
  },
}));
