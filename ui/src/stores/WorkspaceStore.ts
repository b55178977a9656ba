import { create } from 'zustand';
import { DEFAULT_WORKSPACE_ID, EngineApi } from '../api/EngineApi';
import type { Collection, SavedRequest } from '../api/types';
import { closeDialog, openDialog } from './DialogStore';

export interface WorkspaceState {
  activeWorkspaceId: string;
  collections: Collection[];
  requests: SavedRequest[];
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
  updateCollectionVisibility: (id: string, visibility: string) => void;
  /** Opens the collection runner on a collection; null closes it. */
  setRunningCollection: (collection: Collection | null) => void;
  getRequestsInCollectionTree: (collectionId: string) => SavedRequest[];
}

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

export const useWorkspaceStore = create<WorkspaceState>()((set, get) => ({
  activeWorkspaceId: DEFAULT_WORKSPACE_ID,
  collections: [],
  requests: [],

  loadData: async (workspaceId) => {
    const id = workspaceId ?? get().activeWorkspaceId;
    try {
      const [collections, requests] = await Promise.all([EngineApi.getCollections(id), EngineApi.getRequests(id)]);
      set({ collections, requests });
    } catch {
      set({ collections: [], requests: [] });
    }
  },

  createNewCollection: async (name, parentId) => {
    try {
      const made = await EngineApi.createCollection(name, get().activeWorkspaceId, parentId ?? null);
      await get().loadData();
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

  updateCollectionVisibility: (id, visibility) => {
    set({ collections: get().collections.map((c) => (c.id === id ? { ...c, visibility } : c)) });
  },

  setRunningCollection: (collection) => (collection ? openDialog({ name: 'collectionRunner', collection }) : closeDialog('collectionRunner')),

  getRequestsInCollectionTree: (collectionId) => requestsInTree(get().collections, get().requests, collectionId),
}));
