import type { SavedRequest } from '../api/types';
import { EngineApi } from '../api/EngineApi';
import { useTabStore } from '../stores/TabStore';

type Saver = (request: SavedRequest) => Promise<unknown>;

interface Lane {
  running: boolean;
  next: SavedRequest | null;
  waiters: { resolve: () => void; reject: (e: unknown) => void }[];
}

/**
 * Panels that save on every keystroke go through here: per key (a tab) one save is in
 * flight and only the newest waiting copy follows it, so an older copy never lands last.
 * Each call resolves once its copy, or a newer one, is stored.
 */
export function createSaveQueue(save: Saver) {
  const lanes = new Map<string, Lane>();

  async function drain(key: string, lane: Lane) {
    lane.running = true;
    while (lane.next) {
      const copy = lane.next;
      const waiters = lane.waiters;
      lane.next = null;
      lane.waiters = [];
      try {
        await save(copy);
        for (const w of waiters) w.resolve();
      } catch (e) {
        for (const w of waiters) w.reject(e);
      }
    }
    lane.running = false;
    lanes.delete(key);
  }

  return function enqueue(key: string, request: SavedRequest): Promise<void> {
    let lane = lanes.get(key);
    if (!lane) {
      lane = { running: false, next: null, waiters: [] };
      lanes.set(key, lane);
    }
    lane.next = request;
    const p = new Promise<void>((resolve, reject) => lane!.waiters.push({ resolve, reject }));
    if (!lane.running) void drain(key, lane);
    return p;
  };
}

const requestSaves = createSaveQueue((r) => EngineApi.saveRequest(r));

/** Saves a tab's working copy at once (panels that store on every change); serialised per tab. */
export async function queueRequestSave(tabId: string, request: SavedRequest): Promise<void> {
  await requestSaves(tabId, request);
  const tabs = useTabStore.getState().tabs;
  if (tabs.some((t) => t.id === tabId && t.request === request)) {
    useTabStore.setState({ tabs: tabs.map((t) => (t.id === tabId ? { ...t, isDirty: false } : t)) });
  }
}
