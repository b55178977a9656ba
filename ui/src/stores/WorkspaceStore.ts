import { create } from 'zustand';
import { DEFAULT_WORKSPACE_ID, EngineApi } from '../api/EngineApi';
import type { Collection, SavedRequest, SaveRequestResult } from '../api/types';
import { closeDialog, openDialog } from './DialogStore';

export interface WorkspaceState {
  activeWorkspaceId: string;
  collections: Collection[];
  /** The saved requests as the list gives them: maybe only what the tree draws (see `fullRequest`). */
  requests: SavedRequest[];
  /** Why the last read of the lists failed; null once a read succeeds. */
  loadError: string | null;
  /** False until the first read of the lists has ended (well or not). */
  loaded: boolean;
  /** The folder made last in this page, until the side panel has scrolled to it. */
  createdCollectionId: string | null;
  /** The engine's word that its database file is damaged; null while it is sound. */
  databaseError: string | null;
  loadData: (workspaceId?: string) => Promise<void>;
  /** Answers the new folder's id, or nothing when it could not be made. */
  createNewCollection: (name: string, parentId?: string | null) => Promise<string | undefined>;
  updateCollection: (id: string, patch: { name?: string; description?: string }) => Promise<void>;
  renameCollection: (id: string, name: string) => Promise<void>;
  deleteCollection: (id: string) => Promise<void>;
  cloneCollection: (id: string) => Promise<Collection | undefined>;
  toggleFavoriteCollection: (id: string) => Promise<void>;
  renameRequest: (id: string, name: string) => Promise<void>;
  deleteRequest: (id: string) => Promise<void>;
  cloneRequest: (id: string) => Promise<SavedRequest | undefined>;
  toggleFavoriteRequest: (id: string) => Promise<void>;
  /** Puts a request the engine has just saved into the list, as the next listing would show it. */
  putSavedRequest: (sent: SavedRequest, answer: SaveRequestResult) => void;
  updateCollectionVisibility: (id: string, visibility: string) => void;
  /** Opens the collection runner on a collection; null closes it. */
  setRunningCollection: (collection: Collection | null) => void;
  getRequestsInCollectionTree: (collectionId: string) => SavedRequest[];
}

const has = (r: object, key: string) => Object.prototype.hasOwnProperty.call(r, key);

/** The texts a list row may leave out (the summary carries only what the tree draws); a full record has them all. */
const DETAIL = ['headers', 'params', 'body_type', 'body', 'auth', 'pre_request_script', 'test_script', 'settings'] as const;
export const isFullRequest = (r: SavedRequest) => DETAIL.every((k) => has(r, k));

const workspaceOf = (r: SavedRequest) => r.workspace_id || useWorkspaceStore.getState().activeWorkspaceId;

/** The saved request with every text; undefined when the engine no longer has it. */
export async function fullRequest(r: SavedRequest): Promise<SavedRequest | undefined> {
  if (isFullRequest(r)) return r;
  return EngineApi.getRequest(workspaceOf(r), r.id);
}

/**
 * The given requests in full, in their order, from one read of the whole list when any of them
 * lacks its body; those the engine no longer has are left out.
 */
export async function fullRequests(list: SavedRequest[]): Promise<SavedRequest[]> {
  if (list.every(isFullRequest)) return list;
  const all = await EngineApi.getRequests(useWorkspaceStore.getState().activeWorkspaceId);
  const byId = new Map(all.map((r) => [r.id, r]));
  return list.flatMap((r) => (isFullRequest(r) ? [r] : byId.has(r.id) ? [byId.get(r.id)!] : []));
}

const messageOf = (err: unknown) => (err instanceof Error && err.message ? err.message : String(err));

/** Depth first: a folder's own requests, then each child folder's tree; each folder once. */
export function requestsInTree(collections: Collection[], requests: SavedRequest[], rootId: string): SavedRequest[] {
  const out: SavedRequest[] = [];
  const seen = new Set<string>();
  const visit = (id: string) => {
    if (seen.has(id)) return;
    seen.add(id);
    for (const r of requests) if (r.collection_id === id) out.push(r);
    for (const c of collections) if (c.parent_id === id) visit(c.id);
  };
  visit(rootId);
  return out;
}

/** Names from the top-most ancestor down to the folder, joined by " / "; the climb stops at an unknown parent. */
export function folderPath(folder: Collection, byId: Map<string, Collection>): string {
  const names = [folder.name];
  const seen = new Set([folder.id]);
  let cur = folder;
  while (cur.parent_id && byId.has(cur.parent_id) && !seen.has(cur.parent_id)) {
    cur = byId.get(cur.parent_id)!;
    seen.add(cur.id);
    names.unshift(cur.name);
  }
  return names.join(' / ');
}

const TEXTS = ['url', 'headers', 'params', 'body_type', 'body', 'auth', 'pre_request_script', 'test_script', 'settings'] as const;

/**
 * The list after the engine saved `sent` under `answer.id`: a known row takes the sent texts,
 * the sent folder and favourite flag when they were sent, and the answer's time; an unknown
 * one is added where the engine lists it (after every row of its sort order, being the newest).
 * A request of another workspace leaves the list as it is.
 */
export function withSavedRequest(list: SavedRequest[], sent: SavedRequest, answer: SaveRequestResult, workspaceId: string): SavedRequest[] {
  const texts = Object.fromEntries(TEXTS.map((k) => [k, sent[k] ?? '']));
  const method = sent.method || 'GET';
  const time = answer.updated_at ?? Date.now();
  const index = list.findIndex((r) => r.id === answer.id);
  if (index >= 0) {
    const old = list[index];
    const next: SavedRequest = {
      ...old,
      ...texts,
      name: sent.name,
      method,
      ...(sent.collection_id !== undefined ? { collection_id: sent.collection_id ?? null } : {}),
      ...(typeof sent.is_favorite === 'boolean' ? { is_favorite: sent.is_favorite } : {}),
      updated_at: time,
    };
    return list.map((r, i) => (i === index ? next : r));
  }
  if ((sent.workspace_id || DEFAULT_WORKSPACE_ID) !== workspaceId) return list;
  const added: SavedRequest = {
    ...(texts as Pick<SavedRequest, (typeof TEXTS)[number]>),
    id: answer.id,
    workspace_id: workspaceId,
    collection_id: sent.collection_id ?? null,
    name: sent.name,
    method,
    is_favorite: sent.is_favorite === true,
    sort_order: 0,
    created_at: time,
    updated_at: time,
  };
  const at = list.findIndex((r) => (r.sort_order ?? 0) > 0);
  return at < 0 ? [...list, added] : [...list.slice(0, at), added, ...list.slice(at)];
}

export const useWorkspaceStore = create<WorkspaceState>()((set, get) => ({
  activeWorkspaceId: DEFAULT_WORKSPACE_ID,
  collections: [],
  requests: [],
  loadError: null,
  loaded: false,
  createdCollectionId: null,
  databaseError: null,

  loadData: async (workspaceId) => {
    const id = workspaceId ?? get().activeWorkspaceId;
    // Asked beside the lists: a damaged file may still list some rows, or none.
    void EngineApi.getDatabaseError()
      .then((text) => {
        if ((text ?? null) !== get().databaseError) set({ databaseError: text ?? null });
      })
      .catch(() => undefined);
    try {
      // The tree needs no bodies: a request's full record is read when its tab opens.
      const [collections, requests] = await Promise.all([EngineApi.getCollections(id), EngineApi.getRequests(id, true)]);
      set({ collections, requests, loadError: null, loaded: true });
    } catch (err) {
      // What was shown stays, with the reason beside it.
      set({ loadError: messageOf(err), loaded: true });
    }
  },

  createNewCollection: async (name, parentId) => {
    try {
      const made = await EngineApi.createCollection(name, get().activeWorkspaceId, parentId ?? null);
      await get().loadData();
      if (made?.id) set({ createdCollectionId: made.id });
      return made?.id || undefined;
    } catch {
      // lists stay as they were
      return undefined;
    }
  },

  updateCollection: async (id, patch) => {
    await EngineApi.updateCollection(id, patch);
    set({ collections: get().collections.map((c) => (c.id === id ? { ...c, ...patch } : c)) });
  },

  renameCollection: async (id, name) => {
    try {
      await get().updateCollection(id, { name });
    } catch {
      // lists stay as they were
    }
  },

  deleteCollection: async (id) => {
    try {
      await EngineApi.deleteCollection(id);
      await get().loadData();
    } catch {
      // lists stay as they were
    }
  },

  cloneCollection: async (id) => {
    try {
      const copy = await EngineApi.cloneCollection(id);
      await get().loadData();
      return copy;
    } catch {
      return undefined;
    }
  },

  toggleFavoriteCollection: async (id) => {
    try {
      const res = await EngineApi.toggleCollectionFavorite(id);
      set({ collections: get().collections.map((c) => (c.id === id ? { ...c, is_favorite: res.is_favorite } : c)) });
    } catch {
      // lists stay as they were
    }
  },

  renameRequest: async (id, name) => {
    try {
      await EngineApi.renameRequest(id, name);
      set({ requests: get().requests.map((r) => (r.id === id ? { ...r, name } : r)) });
    } catch {
      // lists stay as they were
    }
  },

  deleteRequest: async (id) => {
    try {
      await EngineApi.deleteRequest(id);
      set({ requests: get().requests.filter((r) => r.id !== id) });
    } catch {
      // lists stay as they were
    }
  },

  cloneRequest: async (id) => {
    try {
      const copy = await EngineApi.cloneRequest(id);
      await get().loadData();
      return copy;
    } catch {
      return undefined;
    }
  },

  toggleFavoriteRequest: async (id) => {
    try {
      const res = await EngineApi.toggleRequestFavorite(id);
      set({ requests: get().requests.map((r) => (r.id === id ? { ...r, is_favorite: res.is_favorite } : r)) });
    } catch {
      // lists stay as they were
    }
  },

  putSavedRequest: (sent, answer) => set({ requests: withSavedRequest(get().requests, sent, answer, get().activeWorkspaceId) }),

  updateCollectionVisibility: (id, visibility) => {
    set({ collections: get().collections.map((c) => (c.id === id ? { ...c, visibility } : c)) });
  },

  setRunningCollection: (collection) => (collection ? openDialog({ name: 'collectionRunner', collection }) : closeDialog('collectionRunner')),

  getRequestsInCollectionTree: (collectionId) => requestsInTree(get().collections, get().requests, collectionId),
}));
