// The side panel's tree as a flat list of visible rows, so the panel can draw only the rows
// in view. Pure: the same lists, filters and expanded map always give the same rows.
import type { Collection, SavedRequest } from '../../api/types';

export type TreeRow =
  | { kind: 'folder'; key: string; depth: number; folder: Collection; expanded: boolean; hasChildren: boolean }
  | { kind: 'request'; key: string; depth: number; request: SavedRequest };

export interface TreeInput {
  collections: Collection[];
  requests: SavedRequest[];
  search: string;
  favoritesOnly: boolean;
  expanded: Record<string, boolean>;
}

export interface TreeResult {
  rows: TreeRow[];
  /** True when no request passes and there is no root folder. */
  empty: boolean;
}

const lower = (s: unknown) => (typeof s === 'string' ? s.toLowerCase() : '');

// The lower-cased names and URLs, kept with the records they came from: the lists are replaced
// only when read again, so a search keystroke finds them made already.
const loweredRequests = new WeakMap<SavedRequest, { name: string; url: string }>();
const loweredFolders = new WeakMap<Collection, string>();

function requestText(r: SavedRequest): { name: string; url: string } {
  let v = loweredRequests.get(r);
  if (!v) {
    v = { name: lower(r.name), url: lower(r.url) };
    loweredRequests.set(r, v);
  }
  return v;
}

function folderName(c: Collection): string {
  let v = loweredFolders.get(c);
  if (v === undefined) {
    v = lower(c.name);
    loweredFolders.set(c, v);
  }
  return v;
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

export function buildTree({ collections, requests, search, favoritesOnly, expanded }: TreeInput): TreeResult {
  const cols = Array.isArray(collections) ? collections : [];
  const reqs = Array.isArray(requests) ? requests : [];
  const typed = search.toLowerCase();
  const term = search.trim().toLowerCase();
  const ids = new Set(cols.map((c) => c.id));

  const children = new Map<string, Collection[]>();
  for (const c of cols) {
    if (!c.parent_id) continue;
    const list = children.get(c.parent_id);
    if (list) list.push(c);
    else children.set(c.parent_id, [c]);
  }
  const own = new Map<string, SavedRequest[]>();
  const passing = new Map<string, SavedRequest[]>();
  const loose: SavedRequest[] = [];
  let anyPasses = false;
  for (const r of reqs) {
    const { name, url } = requestText(r);
    const passes = (!favoritesOnly || !!r.is_favorite) && (name.includes(typed) || url.includes(typed));
    if (passes) anyPasses = true;
    const home = r.collection_id && ids.has(r.collection_id) ? r.collection_id : null;
    if (home === null) {
      if (passes) loose.push(r);
      continue;
    }
    const o = own.get(home);
    if (o) o.push(r);
    else own.set(home, [r]);
    if (passes) {
      const p = passing.get(home);
      if (p) p.push(r);
      else passing.set(home, [r]);
    }
  }

  // Both walks guard against a parent cycle, which would otherwise never end.
  const favMemo = new Map<string, boolean>();
  const holdsFavorite = (id: string): boolean => {
    const m = favMemo.get(id);
    if (m !== undefined) return m;
    favMemo.set(id, false);
    const v =
      (own.get(id) ?? []).some((r) => !!r.is_favorite) || (children.get(id) ?? []).some((c) => !!c.is_favorite || holdsFavorite(c.id));
    favMemo.set(id, v);
    return v;
  };
  const belowMemo = new Map<string, boolean>();
  const matchesBelow = (id: string): boolean => {
    const m = belowMemo.get(id);
    if (m !== undefined) return m;
    belowMemo.set(id, false);
    const v =
      (own.get(id) ?? []).some((r) => requestText(r).name.includes(term) || requestText(r).url.includes(term)) ||
      (children.get(id) ?? []).some((c) => folderName(c).includes(term) || matchesBelow(c.id));
    belowMemo.set(id, v);
    return v;
  };
  const favOk = (c: Collection) => !!c.is_favorite || holdsFavorite(c.id);

  const rows: TreeRow[] = [];
  const drawn = new Set<string>();
  const drawFolder = (folder: Collection, depth: number) => {
    if (drawn.has(folder.id)) return;
    let subs = children.get(folder.id) ?? [];
    const list = passing.get(folder.id) ?? [];
    if (favoritesOnly) {
      subs = subs.filter(favOk);
      if (!folder.is_favorite && subs.length === 0 && list.length === 0) return;
    }
    if (term && !folderName(folder).includes(term) && !matchesBelow(folder.id)) return;
    drawn.add(folder.id);
    const isOpen = (term !== '' && matchesBelow(folder.id)) || favoritesOnly || expanded[folder.id] === true;
    const at = rows.length;
    rows.push({ kind: 'folder', key: 'f:' + folder.id, depth, folder, expanded: isOpen, hasChildren: false });
    const before = rows.length;
    for (const s of subs) drawFolder(s, depth + 1);
    for (const r of list) rows.push({ kind: 'request', key: 'r:' + r.id, depth: depth + 1, request: r });
    const hasChildren = rows.length > before;
    if (!isOpen) rows.length = before;
    rows[at] = { ...(rows[at] as Extract<TreeRow, { kind: 'folder' }>), hasChildren };
  };

  let anyRoot = false;
  for (const c of cols) {
    if (c.parent_id && ids.has(c.parent_id)) continue;
    if (favoritesOnly && !favOk(c)) continue;
    anyRoot = true;
    drawFolder(c, 0);
  }
  for (const r of loose) rows.push({ kind: 'request', key: 'r:' + r.id, depth: 0, request: r });
  return { rows, empty: !anyPasses && !anyRoot };
}
