import { describe, expect, it } from 'vitest';
import type { Collection, SavedRequest } from '../src/api/types';
import { historyRows, historyTitle } from '../src/views/sidebar/HistoryPane';
import { rowAt } from '../src/components/windowing';
import { folderPath } from '../src/stores/WorkspaceStore';
import { buildTree, type TreeRow } from '../src/views/sidebar/tree';
import { treeIndex } from '../src/views/sidebar/treeIndex';
import { applyInsertion, docTemplate, TOOLBAR } from '../src/views/overviewText';

const col = (id: string, name: string, parent_id: string | null = null, extra: Partial<Collection> = {}): Collection => ({
  id,
  workspace_id: 'w',
  name,
  parent_id,
  ...extra,
});
const req = (id: string, name: string, collection_id: string | null, extra: Partial<SavedRequest> = {}): SavedRequest => ({
  id,
  workspace_id: 'w',
  collection_id,
  name,
  method: 'GET',
  url: `https://h/${id}`,
  headers: '{}',
  params: '{}',
  body_type: 'none',
  body: '',
  auth: '',
  pre_request_script: '',
  test_script: '',
  settings: '{}',
  ...extra,
});

const show = (rows: TreeRow[]) =>
  rows.map((r) => `${'  '.repeat(r.depth)}${r.kind === 'folder' ? `[${r.folder.name}${r.expanded ? '' : '+'}${r.hasChildren ? '' : '.'}]` : r.request.name}`);

// a > b > c (three deep), d alone, orphan x (its parent is gone)
const cols = [col('a', 'Alpha'), col('b', 'Beta', 'a'), col('c', 'Gamma', 'b'), col('d', 'Delta'), col('x', 'Orphan', 'gone')];
const reqs = [
  req('r1', 'list users', 'a'),
  req('r2', 'deep star', 'c', { is_favorite: true }),
  req('r3', 'thing in d', 'd'),
  req('r4', 'loose', null),
  req('r5', 'homeless', 'missing'),
  req('r6', 'space ', 'b'),
];
const tree = (search: string, favoritesOnly = false, expanded: Record<string, boolean> = {}) =>
  show(buildTree({ collections: cols, requests: reqs, search, favoritesOnly, expanded }).rows);

describe('side panel tree', () => {
  it('draws roots in list order, orphans at the top level, collapsed unless the map says otherwise', () => {
    expect(tree('')).toEqual(['[Alpha+]', '[Delta+]', '[Orphan+.]', 'loose', 'homeless']);
    expect(tree('', false, { a: true, b: true })).toEqual([
      '[Alpha]',
      '  [Beta]',
      '    [Gamma+]',
      '    space ',
      '  list users',
      '[Delta+]',
      '[Orphan+.]',
      'loose',
      'homeless',
    ]);
  });

  it('with favourites only shows exactly the path to a deep favourite, all expanded', () => {
    expect(tree('', true)).toEqual(['[Alpha]', '  [Beta]', '    [Gamma]', '      deep star']);
  });

  it('a folder-name match keeps its stored expansion and hides its non-matching requests', () => {
    expect(tree('delta')).toEqual(['[Delta+.]']);
    expect(tree('delta', false, { d: true })).toEqual(['[Delta.]']);
    expect(tree('thing', false, {})).toEqual(['[Delta]', '  thing in d']);
    expect(tree('beta', false, { a: true, b: true })).toEqual(['[Alpha]', '  [Beta.]']);
  });

  it('a request match opens every folder on its path', () => {
    expect(tree('deep')).toEqual(['[Alpha]', '  [Beta]', '    [Gamma]', '      deep star']);
  });

  it('a trailing space filters requests as typed but folders by the trimmed text', () => {
    expect(tree('space ', false, { a: true, b: true })).toEqual(['[Alpha]', '  [Beta]', '    space ']);
    expect(tree('gamma ', false, { a: true, b: true, c: true })).toEqual(['[Alpha]', '  [Beta]', '    [Gamma.]']);
  });

  it('reports the empty state only when nothing passes and there is no root', () => {
    expect(buildTree({ collections: [], requests: [], search: '', favoritesOnly: false, expanded: {} }).empty).toBe(true);
    expect(buildTree({ collections: [], requests: reqs, search: 'zzz', favoritesOnly: false, expanded: {} }).empty).toBe(true);
    expect(buildTree({ collections: cols, requests: [], search: 'zzz', favoritesOnly: false, expanded: {} })).toEqual({ rows: [], empty: false });
  });

  it('survives a parent cycle and lists that are not lists', () => {
    const loop = [col('p', 'P', 'q'), col('q', 'Q', 'p')];
    expect(buildTree({ collections: loop, requests: [req('z', 'z', 'p')], search: 'z', favoritesOnly: true, expanded: {} }).rows).toEqual([]);
    expect(
      buildTree({
        collections: null as unknown as Collection[],
        requests: undefined as unknown as SavedRequest[],
        search: '',
        favoritesOnly: false,
        expanded: {},
      }).empty,
    ).toBe(true);
  });

  describe('parent cycles end every walk', () => {
    // Two folders naming each other, three in a ring, and a folder listed twice, once as
    // its own child (a root copy and a looped copy of the same id).
    const shapes: [string, Collection[], string][] = [
      ['two folders', [col('root', 'Root', null), col('p', 'P', 'q'), col('q', 'Q', 'p')], 'p'],
      ['a ring of three', [col('root', 'Root', null), col('a', 'A', 'c'), col('b', 'B', 'a'), col('c', 'C', 'b')], 'a'],
      ['a folder under itself', [col('d', 'D', null), col('d', 'D', 'd')], 'd'],
    ];
    const everyMode = [
      { search: '', favoritesOnly: false },
      { search: 'x', favoritesOnly: false },
      { search: '', favoritesOnly: true },
      { search: 'x', favoritesOnly: true },
      // a search nothing passes walks every folder below to the end
      { search: 'zzz', favoritesOnly: false },
    ];
    it.each(shapes)('%s', (_label, cols, inLoop) => {
      const loopReqs = [req('r1', 'x1', inLoop), req('r2', 'x2', 'root')];
      const expanded = Object.fromEntries(cols.map((c) => [c.id, true]));
      for (const mode of everyMode) {
        const { rows } = buildTree({ collections: cols, requests: loopReqs, expanded, ...mode });
        // Each folder id is drawn once at most, whatever the cycle.
        const folderKeys = rows.filter((r) => r.kind === 'folder').map((r) => r.key);
        expect(new Set(folderKeys).size).toBe(folderKeys.length);
      }
      const byId = new Map(cols.map((c) => [c.id, c]));
      for (const c of cols) expect(folderPath(c, byId).split(' / ').length).toBeLessThanOrEqual(cols.length);
    });
  });

  it('names folders by their path, stopping at a missing parent', () => {
    const byId = new Map(cols.map((c) => [c.id, c]));
    expect(folderPath(cols[2], byId)).toBe('Alpha / Beta / Gamma');
    expect(folderPath(cols[4], byId)).toBe('Orphan');
  });
});

describe('the tree while a search is typed', () => {
  // Three levels of folders, most collapsed, requests spread over them and loose, some
  // favourites, some matching by URL only, names in mixed case.
  const wsCols: Collection[] = [];
  const wsReqs: SavedRequest[] = [];
  for (let f = 0; f < 12; f++) wsCols.push(col(`f${f}`, f % 4 === 0 ? `Users ${f}` : `Folder ${f}`, f < 4 ? null : `f${f % 4}`, { is_favorite: f === 7 }));
  const words = ['List Users', 'get user', 'Delete ORDER', 'orders by user', 'ping', 'Upload file'];
  for (let i = 0; i < 240; i++) {
    const home = i % 13 === 0 ? null : i % 17 === 0 ? 'gone' : `f${i % 12}`;
    wsReqs.push(
      req(`q${i}`, `${words[i % words.length]} ${i}`, home, { is_favorite: i % 11 === 0, url: i % 5 === 0 ? `https://h/users/${i}` : `https://h/x/${i}` }),
    );
  }
  const stored = { f0: true, f5: true };
  // New arrays of the same records: a tree worked out from nothing kept from earlier searches.
  const fresh = (search: string, favoritesOnly: boolean) =>
    buildTree({ collections: [...wsCols], requests: [...wsReqs], search, favoritesOnly, expanded: stored });
  const typing = (text: string) => [...Array.from(text, (_, i) => text.slice(0, i + 1)), ...Array.from(text, (_, i) => text.slice(0, text.length - 1 - i))];

  it.each([
    ['a word typed and taken back', 'user', false],
    ['a text with spaces', ' or 1', false],
    ['upper case and a URL part', 'USERS/1', false],
    ['with favourites only', 'us', true],
    ['nothing matching on the way', 'pingx', false],
  ])('%s: each step as a tree worked out afresh', (_label, text, favoritesOnly) => {
    // All steps on the same lists first, then each again on lists of its own.
    const steps = [...typing(text as string), ...typing('order'), ...typing(text as string)];
    const kept = steps.map((search) => buildTree({ collections: wsCols, requests: wsReqs, search, favoritesOnly: favoritesOnly as boolean, expanded: stored }));
    steps.forEach((search, i) => {
      const again = fresh(search, favoritesOnly as boolean);
      expect(show(kept[i].rows), JSON.stringify(search)).toEqual(show(again.rows));
      expect(kept[i].empty).toBe(again.empty);
    });
  });

  it('finds requests in collapsed folders, in list order, and closes them again when the text is gone', () => {
    const list = [col('a', 'Accounts'), col('s', 'Sub', 'a')];
    const items = [req('1', 'Orders list', 's'), req('2', 'Login', 'a'), req('3', 'orders by id', 's'), req('4', 'ORDERS loose', null)];
    const at = (search: string) => show(buildTree({ collections: list, requests: items, search, favoritesOnly: false, expanded: {} }).rows);
    expect(at('ord')).toEqual(['[Accounts]', '  [Sub]', '    Orders list', '    orders by id', 'ORDERS loose']);
    expect(at('orders b')).toEqual(['[Accounts]', '  [Sub]', '    orders by id']);
    expect(at('ord')).toEqual(['[Accounts]', '  [Sub]', '    Orders list', '    orders by id', 'ORDERS loose']);
    expect(at('')).toEqual(['[Accounts+]', 'ORDERS loose']);
  });

  it('follows the lists when a request or a folder changes', () => {
    let list = [col('a', 'Alpha')];
    let items = [req('1', 'old name', 'a'), req('2', 'other', 'a')];
    const at = (search: string) => show(buildTree({ collections: list, requests: items, search, favoritesOnly: false, expanded: {} }).rows);
    expect(at('old')).toEqual(['[Alpha]', '  old name']);
    items = items.map((r) => (r.id === '1' ? { ...r, name: 'new name' } : r));
    expect(at('old')).toEqual([]);
    expect(at('new')).toEqual(['[Alpha]', '  new name']);
    list = [col('a', 'Renamed')];
    expect(at('renamed')).toEqual(['[Renamed+.]']);
    expect(at('alpha')).toEqual([]);
  });

  it('a search after the lowering was cut short still looks at every request', () => {
    const many = Array.from({ length: 1000 }, (_, i) => req(`m${i}`, `Item ${i}`, null));
    const index = treeIndex([], many);
    expect(index.lowerUntil(-Infinity)).toBe(false);
    expect(Array.from(index.matching('item 99') ?? [])).toEqual([99, 990, 991, 992, 993, 994, 995, 996, 997, 998, 999]);
    expect(index.lowerUntil(-Infinity)).toBe(true);
  });

  it('hands back the same row for a row that stays, so it is not drawn again', () => {
    const input = { collections: wsCols, requests: wsReqs, favoritesOnly: false, expanded: stored };
    const u = buildTree({ ...input, search: 'u' }).rows;
    const us = buildTree({ ...input, search: 'us' }).rows;
    const byKey = new Map(u.map((r) => [r.key, r]));
    const same = us.filter((r) => byKey.get(r.key) === r);
    // Every request row stays the same object; folder rows too unless their state changed.
    expect(same.length).toBeGreaterThan(0);
    for (const r of us) if (r.kind === 'request' && byKey.has(r.key)) expect(byKey.get(r.key)).toBe(r);
  });
});

describe('history titles', () => {
  it.each([
    [{ name: 'Named', url: 'https://h/x' }, 'Named'],
    [{ name: null, url: 'https://h/a/b?q=1#f' }, '/a/b?q=1'],
    [{ name: '', url: 'http://h' }, '/'],
    [{ url: '{{base_url}}/users' }, '{{base_url}}/users'],
    [{ url: 'https://' }, 'https://'],
  ])('%j -> %j', (entry, title) => {
    expect(historyTitle(entry as { name?: string | null; url: string })).toBe(title);
  });
});

describe('documentation toolbar', () => {
  const bold = TOOLBAR[0];
  const table = TOOLBAR[TOOLBAR.length - 1];
  it.each([
    ['inserts the placeholder and selects it', 'ab', 1, 1, bold, 'a**bold text**b', 'bold text'],
    ['wraps the selection and keeps it selected', 'say hi now', 4, 6, bold, 'say **hi** now', 'hi'],
    ['prefixes a heading', '', 0, 0, TOOLBAR[2], '# Judul H1', 'Judul H1'],
    ['puts the cursor after a table', 'x', 1, 1, table, 'x' + table.open, ''],
  ])('%s', (_n, text, s, e, ins, out, selected) => {
    const r = applyInsertion(text, s, e, ins);
    expect(r.text).toBe(out);
    expect(r.text.slice(r.selStart, r.selEnd)).toBe(selected);
  });

  it('template starts with the name and ends with a new line', () => {
    const t = docTemplate('Shop');
    expect(t.split('\n')).toHaveLength(24);
    expect(t.startsWith('# Shop\n\n## 📖 Deskripsi Singkat\n')).toBe(true);
    expect(t.endsWith('secara otomatis!\n')).toBe(true);
  });
});

describe('the windowed history list', () => {
  // Heading 24 px, cards 52 px: tops 0, 24, 76, 128, 152; the end at 204.
  const tops = [0, 24, 76, 128, 152, 204];
  it.each([
    [0, 0],
    [23.9, 0],
    [24, 1],
    [100, 2],
    [128, 3],
    [203, 4],
    [5000, 4],
    [-10, 0],
  ])('offset %s lies in row %s', (y, row) => {
    expect(rowAt(tops, y)).toBe(row);
  });

  it('answers row 0 for an empty list', () => {
    expect(rowAt([0], 50)).toBe(0);
  });

  it('lays the day groups out as a heading then its cards, in order', () => {
    const e = (id: string) => ({ id }) as never;
    const rows = historyRows([
      { label: 'Today', entries: [e('a'), e('b')] },
      { label: 'Yesterday', entries: [e('c')] },
    ]);
    expect(rows.map((r) => (r.kind === 'heading' ? `${r.label} (${r.count})` : r.entry.id))).toEqual(['Today (2)', 'a', 'b', 'Yesterday (1)', 'c']);
  });
});
