// The side panel's tree as a flat list of visible rows, so the panel can draw only the rows
// in view. Pure: the same lists, filters and expanded map always give the same rows.
import type { Collection, SavedRequest } from '../../api/types';
import { folderName, treeIndex, type TreeRow } from './treeIndex';

export type { TreeRow } from './treeIndex';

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

const NONE: readonly never[] = [];

export function buildTree({ collections, requests, search, favoritesOnly, expanded }: TreeInput): TreeResult {
  const ix = treeIndex(collections, requests);
  const reqs = ix.reqs;
  const typed = search.toLowerCase();
  const term = search.trim().toLowerCase();
  const typedHits = ix.matching(typed);
  const termHits = term === typed ? typedHits : ix.matching(term);
  const isFavorite = (i: number) => !!reqs[i].is_favorite;

  // The passing requests of each folder, and the loose ones, as list positions.
  let passingOf: (id: string) => readonly number[];
  let loose: readonly number[];
  let anyPasses: boolean;
  if (typedHits === null && !favoritesOnly) {
    passingOf = (id) => ix.own.get(id) ?? NONE;
    loose = ix.loose;
    anyPasses = reqs.length > 0;
  } else if (typedHits === null) {
    passingOf = (id) => (ix.ownFavorite.has(id) ? ix.own.get(id)!.filter(isFavorite) : NONE);
    loose = ix.loose.filter(isFavorite);
    anyPasses = ix.anyFavorite;
  } else {
    const byHome = new Map<string, number[]>();
    const out: number[] = [];
    for (const i of typedHits) {
      if (favoritesOnly && !reqs[i].is_favorite) continue;
      const home = ix.homes[i];
      if (home === null) {
        out.push(i);
        continue;
      }
      const p = byHome.get(home);
      if (p) p.push(i);
      else byHome.set(home, [i]);
    }
    passingOf = (id) => byHome.get(id) ?? NONE;
    loose = out;
    anyPasses = out.length > 0 || byHome.size > 0;
  }

  // The folders with an own request matching the trimmed text, made when first asked.
  let homesOfTerm: Set<string> | null = null;
  const ownMatches = (id: string): boolean => {
    if (termHits === null) return ix.own.has(id);
    if (homesOfTerm === null) {
      homesOfTerm = new Set();
      for (const i of termHits) {
        const home = ix.homes[i];
        if (home !== null) homesOfTerm.add(home);
      }
    }
    return homesOfTerm.has(id);
  };

  // Both walks guard against a parent cycle, which would otherwise never end.
  const favMemo = new Map<string, boolean>();
  const holdsFavorite = (id: string): boolean => {
    const m = favMemo.get(id);
    if (m !== undefined) return m;
    favMemo.set(id, false);
    const v = ix.ownFavorite.has(id) || (ix.children.get(id) ?? NONE).some((c) => !!c.is_favorite || holdsFavorite(c.id));
    favMemo.set(id, v);
    return v;
  };
  const belowMemo = new Map<string, boolean>();
  const matchesBelow = (id: string): boolean => {
    const m = belowMemo.get(id);
    if (m !== undefined) return m;
    belowMemo.set(id, false);
    const v = ownMatches(id) || (ix.children.get(id) ?? NONE).some((c) => folderName(c).includes(term) || matchesBelow(c.id));
    belowMemo.set(id, v);
    return v;
  };
  const favOk = (c: Collection) => !!c.is_favorite || holdsFavorite(c.id);

  const rows: TreeRow[] = [];
  const drawn = new Set<string>();
  const drawFolder = (folder: Collection, depth: number) => {
    if (drawn.has(folder.id)) return;
    let subs = ix.children.get(folder.id) ?? NONE;
    const list = passingOf(folder.id);
    if (favoritesOnly) {
      subs = subs.filter(favOk);
      if (!folder.is_favorite && subs.length === 0 && list.length === 0) return;
    }
    if (term && !folderName(folder).includes(term) && !matchesBelow(folder.id)) return;
    drawn.add(folder.id);
    const isOpen = (term !== '' && matchesBelow(folder.id)) || favoritesOnly || expanded[folder.id] === true;
    const at = rows.length;
    rows.push(null as unknown as TreeRow);
    const before = rows.length;
    // A collapsed folder's subfolders are walked all the same: that marks them drawn, as an open folder does.
    for (const s of subs) drawFolder(s, depth + 1);
    const hasChildren = rows.length > before || list.length > 0;
    if (isOpen) for (const i of list) rows.push(ix.requestRow(i, depth + 1));
    else rows.length = before;
    rows[at] = ix.folderRow(folder, depth, isOpen, hasChildren);
  };

  let anyRoot = false;
  for (const c of ix.roots) {
    if (favoritesOnly && !favOk(c)) continue;
    anyRoot = true;
    drawFolder(c, 0);
  }
  for (const i of loose) rows.push(ix.requestRow(i, 0));
  return { rows, empty: !anyPasses && !anyRoot };
}
