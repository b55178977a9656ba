// What the side panel's rows and menus do; each touches several stores, so views call these
// instead of chaining store calls themselves.
import type { Collection, HistoryEntry, SavedRequest } from '../../api/types';
import { downloadJson } from '../../formats/download';
import { fullHistoryEntry, useHistoryStore } from '../../stores/HistoryStore';
import { KEYS, readJson, writeJson } from '../../stores/storage';
import { useTabStore } from '../../stores/TabStore';
import { fullRequest, fullRequests, useWorkspaceStore } from '../../stores/WorkspaceStore';

const ws = () => useWorkspaceStore.getState();
const tabs = () => useTabStore.getState();

export function readOpenFolders(): Record<string, boolean> {
  const v = readJson(KEYS.openFolders);
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return {};
  const out: Record<string, boolean> = {};
  for (const [k, x] of Object.entries(v as Record<string, unknown>)) if (typeof x === 'boolean') out[k] = x;
  return out;
}

export function writeOpenFolders(map: Record<string, boolean>): void {
  writeJson(KEYS.openFolders, map);
}

export async function toggleRequestFavorite(r: SavedRequest): Promise<void> {
  await ws().toggleFavoriteRequest(r.id);
  tabs().syncFavoriteRequest(r.id, !r.is_favorite);
}

export async function duplicateRequest(r: SavedRequest): Promise<void> {
  const copy = await ws().cloneRequest(r.id);
  if (copy) tabs().openRequestTab(copy, true);
}

export async function deleteRequestAsked(r: SavedRequest): Promise<void> {
  if (!window.confirm(`Are you sure you want to delete request "${r.name}"?`)) return;
  tabs().closeRequestTabs(r.id);
  await ws().deleteRequest(r.id);
}

export async function deleteFolderAsked(c: Collection): Promise<void> {
  if (!window.confirm(`Are you sure you want to delete collection "${c.name}" and all requests inside it?`)) return;
  tabs().closeCollectionTabs(c.id);
  for (const r of ws().getRequestsInCollectionTree(c.id)) tabs().closeRequestTabs(r.id);
  await ws().deleteCollection(c.id);
}

/** Asks for a name and creates the subfolder; true when one was asked for. */
export async function newSubfolderAsked(c: Collection): Promise<boolean> {
  const name = window.prompt('Enter new subfolder name:');
  if (!name || !name.trim()) return false;
  await ws().createNewCollection(name.trim(), c.id);
  return true;
}

export async function newCollectionAsked(): Promise<void> {
  const name = window.prompt('Enter new collection name:');
  if (name && name.trim()) await ws().createNewCollection(name.trim(), null);
}

export async function commitFolderRename(c: Collection, text: string): Promise<void> {
  const name = text.trim();
  if (!name) return;
  await ws().renameCollection(c.id, name);
  tabs().syncRenamedCollection(c.id, name);
}

export async function commitRequestRename(r: SavedRequest, text: string): Promise<void> {
  const name = text.trim();
  if (!name) return;
  await ws().renameRequest(r.id, name);
  tabs().syncRenamedRequest(r.id, name);
}

const messageOf = (err: unknown) => (err instanceof Error && err.message ? err.message : String(err));

/**
 * Opens a saved request from a list row, which may lack the body and scripts: an open tab is
 * brought forward, else the full record is read and opened. A failed read opens nothing (a tab
 * without its body could be saved over the stored one) and is shown beside the tree.
 */
export async function openSavedRequest(r: SavedRequest): Promise<void> {
  const open = tabs().tabs.find((t) => t.requestId === r.id || t.id === r.id);
  if (open) return tabs().selectTab(open.id);
  try {
    const full = await fullRequest(r);
    if (full) tabs().openRequestTab(full);
    else await ws().loadData();
  } catch (err) {
    console.error('Failed to open request:', err);
    useWorkspaceStore.setState({ loadError: messageOf(err) });
  }
}

/** Opens a history entry with its stored bodies, read when the list row had none. */
export async function openHistoryEntry(e: HistoryEntry): Promise<void> {
  if (tabs().tabs.some((t) => t.id === 'hist-' + e.id)) return tabs().selectTab('hist-' + e.id);
  try {
    tabs().openHistoryTab(await fullHistoryEntry(e));
  } catch (err) {
    console.error('Failed to open history entry:', err);
    useHistoryStore.setState({ loadError: messageOf(err) });
  }
}

/** The folder as a collection file, with every request and folder of the workspace to draw from. */
export async function exportFolderFile(c: Collection): Promise<void> {
  const { collections } = ws();
  try {
    // The collection format's code is loaded on first use: the first screen has no need of it.
    const [requests, { exportCollectionV21 }] = await Promise.all([fullRequests(ws().requests), import('../../formats/postman')]);
    downloadJson(c.name + '.postman_collection.json', exportCollectionV21(c, requests, collections));
  } catch (err) {
    console.error('Failed to export collection:', err);
    useWorkspaceStore.setState({ loadError: messageOf(err) });
  }
}
