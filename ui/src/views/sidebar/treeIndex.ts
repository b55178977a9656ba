// What the tree needs from the workspace's lists, worked out once per list change rather than
// per search keystroke: folders by parent, requests by folder (as list positions), the loose
// requests, and, from the first search on, the lower-cased names and URLs with the matches of
// recent search texts. Pure: it reads the lists and never changes them.
import type { Collection, SavedRequest } from '../../api/types';

export type FolderRow = { kind: 'folder'; key: string; depth: number; folder: Collection; expanded: boolean; hasChildren: boolean };
export type RequestRow = { kind: 'request'; key: string; depth: number; request: SavedRequest };
export type TreeRow = FolderRow | RequestRow;

const lower = (s: unknown) => (typeof s === 'string' ? s.toLowerCase() : '');

// Kept per record, so a list read again or changed in one row lowers only what is new.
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

export function folderName(c: Collection): string {
  let v = loweredFolders.get(c);
  if (v === undefined) {
    v = lower(c.name);
    loweredFolders.set(c, v);
  }
  return v;
}

// Enough for a word typed and taken back letter by letter, and a few words besides.
const KEPT_SEARCHES = 32;

export class TreeIndex {
  readonly cols: Collection[];
  readonly reqs: SavedRequest[];
  readonly ids: Set<string>;
  /** Folders by parent id, in list order. */
  readonly children = new Map<string, Collection[]>();
  /** The folders drawn at the top: no parent, or one not in the list; in list order. */
  readonly roots: Collection[] = [];
  /** Each request's folder, or null when it has none in the list. */
  readonly homes: (string | null)[];
  /** Positions of each folder's own requests, in list order. */
  readonly own = new Map<string, number[]>();
  /** Positions of the requests without a folder in the list, in list order. */
  readonly loose: number[] = [];
  /** Folders with a favourite among their own requests. */
  readonly ownFavorite = new Set<string>();
  readonly anyFavorite: boolean;
  private names: string[] | null = null;
  private urls: string[] | null = null;
  private lowered = 0;
  private found = new Map<string, Int32Array>();
  // Rows handed out before, so a row that stays drawn is the same object and is not drawn again.
  private requestRows: RequestRow[][] = [];
  private folderRows = new Map<Collection, FolderRow[]>();

  constructor(collections: Collection[], requests: SavedRequest[]) {
    this.cols = Array.isArray(collections) ? collections : [];
    this.reqs = Array.isArray(requests) ? requests : [];
    this.ids = new Set(this.cols.map((c) => c.id));
    for (const c of this.cols) {
      if (c.parent_id && this.ids.has(c.parent_id)) {
        const list = this.children.get(c.parent_id);
        if (list) list.push(c);
        else this.children.set(c.parent_id, [c]);
      } else this.roots.push(c);
    }
    this.homes = new Array(this.reqs.length);
    let anyFavorite = false;
    for (let i = 0; i < this.reqs.length; i++) {
      const r = this.reqs[i];
      const home = r.collection_id && this.ids.has(r.collection_id) ? r.collection_id : null;
      this.homes[i] = home;
      if (r.is_favorite) anyFavorite = true;
      if (home === null) {
        this.loose.push(i);
        continue;
      }
      const o = this.own.get(home);
      if (o) o.push(i);
      else this.own.set(home, [i]);
      if (r.is_favorite) this.ownFavorite.add(home);
    }
    this.anyFavorite = anyFavorite;
  }

  /**
   * Positions, in list order, of the requests whose lower-cased name or URL contains `text`
   * (lower-cased already); null for the empty text, which every request contains. A text that
   * contains one looked up before is searched among that one's matches only, so typing on,
   * and taking letters back, costs what the matches do.
   */
  matching(text: string): Int32Array | null {
    if (text === '') return null;
    const kept = this.found.get(text);
    if (kept) {
      // Most recent last, so the oldest goes first when the map is full.
      this.found.delete(text);
      this.found.set(text, kept);
      return kept;
    }
    this.lowerUntil(Infinity);
    const names = this.names!;
    const urls = this.urls!;
    // The fewest matches among the texts this one contains.
    let base: Int32Array | null = null;
    for (const [k, v] of this.found) if ((base === null || v.length < base.length) && text.includes(k)) base = v;
    const out = new Int32Array(base ? base.length : names.length);
    let n = 0;
    if (base) {
      for (let j = 0; j < base.length; j++) {
        const i = base[j];
        if (names[i].includes(text) || urls[i].includes(text)) out[n++] = i;
      }
    } else {
      for (let i = 0; i < names.length; i++) if (names[i].includes(text) || urls[i].includes(text)) out[n++] = i;
    }
    const result = out.slice(0, n);
    if (this.found.size >= KEPT_SEARCHES) this.found.delete(this.found.keys().next().value!);
    this.found.set(text, result);
    return result;
  }

  /**
   * Lowers names and URLs until they are all done or `deadline` (a `performance.now()` time)
   * has passed; true once all are done. Called in idle time, so a first search finds them made.
   */
  lowerUntil(deadline: number): boolean {
    const n = this.reqs.length;
    if (this.names === null || this.urls === null) {
      this.names = new Array(n);
      this.urls = new Array(n);
    }
    let i = this.lowered;
    while (i < n) {
      const t = requestText(this.reqs[i]);
      this.names[i] = t.name;
      this.urls[i] = t.url;
      i++;
      if ((i & 255) === 0 && performance.now() > deadline) break;
    }
    this.lowered = i;
    return i >= n;
  }

  /** The row of the request at list position `i`, drawn at `depth`. */
  requestRow(i: number, depth: number): RequestRow {
    const at = this.requestRows[depth] ?? (this.requestRows[depth] = []);
    return at[i] ?? (at[i] = { kind: 'request', key: 'r:' + this.reqs[i].id, depth, request: this.reqs[i] });
  }

  folderRow(folder: Collection, depth: number, expanded: boolean, hasChildren: boolean): FolderRow {
    let made = this.folderRows.get(folder);
    if (!made) this.folderRows.set(folder, (made = []));
    for (const r of made) if (r.depth === depth && r.expanded === expanded && r.hasChildren === hasChildren) return r;
    const row: FolderRow = { kind: 'folder', key: 'f:' + folder.id, depth, folder, expanded, hasChildren };
    made.push(row);
    return row;
  }
}

let last: TreeIndex | null = null;

/** The index of these lists: the one made last when both are the same lists, else a new one. */
export function treeIndex(collections: Collection[], requests: SavedRequest[]): TreeIndex {
  const cols = Array.isArray(collections) ? collections : [];
  const reqs = Array.isArray(requests) ? requests : [];
  if (last && last.cols === cols && last.reqs === reqs) return last;
  last = new TreeIndex(cols, reqs);
  return last;
}
