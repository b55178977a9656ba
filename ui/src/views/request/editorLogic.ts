import type { SavedRequest } from '../../api/types';
import { parseCurl } from '../../formats/curl';
import { getExamples } from '../../formats/responseExamples';
import { parseObject } from '../../formats/values';
import { getChainingRules } from '../../send/chaining';

export type Patch = [field: keyof SavedRequest | string, value: unknown][];

export { parseObject };

const cellText = (v: unknown) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : typeof v === 'object' ? JSON.stringify(v) : String(v));

export const entriesOf = (text: string | null | undefined): [string, string][] => Object.entries(parseObject(text)).map(([k, v]) => [k, cellText(v)]);

/**
 * The rows of a params text: a name stored with a list of values (a name given on several
 * rows) gives one row per value; a name with a text, one row, as older rows hold them.
 */
export const paramEntries = (text: string | null | undefined): [string, string][] =>
  Object.entries(parseObject(text)).flatMap(([k, v]): [string, string][] =>
    Array.isArray(v) ? v.map((x): [string, string] => [k, cellText(x)]) : [[k, cellText(v)]],
  );

/**
 * One drawn row of a parameter or header table. Rows keep their place while a name is typed;
 * when two rows share a name, only the one that held it first is stored (`stored`), so a
 * keystroke in one row never changes what another row stands for.
 */
export interface KvRow {
  id: number;
  key: string;
  value: string;
  stored: boolean;
}

let lastRowId = 0;
const nextRowId = () => ++lastRowId;

/** Header names are one name in any letter case: the engine sends one header for them. */
export const sameNameKey = (name: string) => name.toLowerCase();

/**
 * Who holds each name (in any letter case): a row that held it before keeps it; otherwise the
 * first row with it.
 */
function settle(rows: KvRow[]): KvRow[] {
  const owner = new Map<string, number>();
  for (const r of rows) if (r.stored && !owner.has(sameNameKey(r.key))) owner.set(sameNameKey(r.key), r.id);
  for (const r of rows) if (!owner.has(sameNameKey(r.key))) owner.set(sameNameKey(r.key), r.id);
  return rows.map((r) => (r.stored === (owner.get(sameNameKey(r.key)) === r.id) ? r : { ...r, stored: !r.stored }));
}

/** The header entries that are sent: of names repeated in other letter cases, the first. */
export function sentHeaderEntries(text: string | null | undefined): [string, string][] {
  const seen = new Set<string>();
  return entriesOf(text).filter(([k]) => !seen.has(sameNameKey(k)) && !!seen.add(sameNameKey(k)));
}

/** Table edits on drawn rows; `kvText` writes the stored object, in row order. */
export const kvRows = {
  fromText(text: string | null | undefined, repeat = false): KvRow[] {
    const rows = (repeat ? paramEntries(text) : entriesOf(text)).map(([key, value]) => ({ id: nextRowId(), key, value, stored: true }));
    // A stored header text can hold one name in two letter cases (a pasted or imported one):
    // the first row is the one sent, the others are marked.
    return repeat ? rows : settle(rows.map((r) => ({ ...r, stored: false })));
  },
  add(rows: KvRow[]): KvRow[] {
    if (rows.some((r) => r.key === '')) return rows;
    return settle([...rows, { id: nextRowId(), key: '', value: '', stored: false }]);
  },
  rename(rows: KvRow[], id: number, key: string): KvRow[] {
    // A row given a new name claims it afresh; it holds it only if nobody else does.
    return settle(rows.map((r) => (r.id === id && r.key !== key ? { ...r, key, stored: false } : r)));
  },
  setValue(rows: KvRow[], id: number, value: string): KvRow[] {
    return rows.map((r) => (r.id === id ? { ...r, value } : r));
  },
  remove(rows: KvRow[], id: number): KvRow[] {
    return settle(rows.filter((r) => r.id !== id));
  },
};

/**
 * The stored object, in row order. With `repeat` (params) every row is kept: a name on several
 * rows is stored once, at its first place, with the list of its values; otherwise (headers)
 * only the row that holds a name.
 */
export function kvText(rows: KvRow[], repeat = false): string {
  if (!repeat) return JSON.stringify(Object.fromEntries(rows.filter((r) => r.stored).map((r) => [r.key, r.value])));
  const values = new Map<string, string[]>();
  for (const r of rows) values.set(r.key, [...(values.get(r.key) ?? []), r.value]);
  return JSON.stringify(Object.fromEntries([...values].map(([k, v]) => [k, v.length === 1 ? v[0] : v])));
}

export const isWebSocketLayout = (r: Pick<SavedRequest, 'method' | 'url'>) =>
  r.method === 'WS' || (r.url ?? '').startsWith('ws://') || (r.url ?? '').startsWith('wss://');

/** What a new text of the URL field writes. */
export function urlChange(text: string, method: string): Patch {
  if (text.trim().startsWith('curl ')) {
    const c = parseCurl(text);
    // A command that cannot be read leaves the request as it was; the editor shows why.
    if (c && !c.error) {
      const auth: Record<string, string> = { type: c.auth.type };
      if (c.auth.type === 'bearer') auth.token = c.auth.token;
      if (c.auth.type === 'basic') {
        auth.username = c.auth.username;
        auth.password = c.auth.password;
      }
      return [
        ['method', c.method],
        ['url', c.url],
        ['headers', JSON.stringify(c.headers)],
        ['body', c.body],
        ['body_type', c.bodyType],
        ['auth', JSON.stringify(auth)],
      ];
    }
  }
  const patch: Patch = [];
  if ((text.startsWith('ws://') || text.startsWith('wss://')) && method !== 'WS') patch.push(['method', 'WS']);
  patch.push(['url', text]);
  return patch;
}

/** What a pasted command asks for that cannot be read here (files), for the editor to show. */
export function pastedCurlNotes(text: string): string[] {
  if (!text.trim().startsWith('curl ')) return [];
  const c = parseCurl(text);
  return c?.error ? [c.error] : (c?.notes ?? []);
}

/** Choosing a method in the HTTP layout. */
export function httpMethodChange(method: string, url: string): Patch {
  const patch: Patch = [['method', method]];
  if (method === 'WS') {
    const next = url.startsWith('http://') ? 'ws://' + url.slice(7) : url.startsWith('https://') ? 'wss://' + url.slice(8) : url;
    if (next !== url) patch.push(...urlChange(next, 'WS'));
  }
  return patch;
}

/** Choosing a method in the WebSocket layout. */
export function wsMethodChange(method: string, url: string): Patch {
  const patch: Patch = [['method', method]];
  if (method !== 'WS') {
    const next = url.startsWith('ws://') ? 'http://' + url.slice(5) : url.startsWith('wss://') ? 'https://' + url.slice(6) : url;
    if (next !== url) patch.push(['url', next]);
  }
  return patch;
}

export const isBlank = (s: string | null | undefined) => !s || s.trim() === '';
export const hasBody = (r: Pick<SavedRequest, 'body_type' | 'body'>) => r.body_type !== 'none' && !isBlank(r.body);
const KEPT_SETTINGS = new Set(['chaining_rules', 'examples']);
export const hasOwnSettings = (text: string) => Object.keys(parseObject(text)).some((k) => !KEPT_SETTINGS.has(k));
export const enabledRuleCount = (settings: string) => getChainingRules(settings).filter((r) => r && r.enabled).length;

export type SubTab = 'params' | 'headers' | 'body' | 'auth' | 'pre-request' | 'tests' | 'chaining' | 'examples' | 'settings';

export function subTabLabels(
  r: Pick<SavedRequest, 'params' | 'headers' | 'body_type' | 'body' | 'auth' | 'pre_request_script' | 'test_script' | 'settings'>,
): { id: SubTab; label: string }[] {
  const count = (n: number) => (n > 0 ? ` (${n})` : '');
  const dot = (on: boolean) => (on ? ' ●' : '');
  const authType = parseObject(r.auth).type;
  return [
    { id: 'params', label: 'Params' + count(paramEntries(r.params).length) },
    { id: 'headers', label: 'Headers' + count(sentHeaderEntries(r.headers).length) },
    { id: 'body', label: 'Body' + dot(hasBody(r)) },
    { id: 'auth', label: 'Auth' + dot(typeof authType === 'string' && authType !== '' && authType !== 'none') },
    { id: 'pre-request', label: 'Pre-request' + dot(!isBlank(r.pre_request_script)) },
    { id: 'tests', label: 'Tests' + dot(!isBlank(r.test_script)) },
    { id: 'chaining', label: 'Chaining' + count(enabledRuleCount(r.settings)) },
    { id: 'examples', label: 'Examples' + count(getExamples(r.settings).length) },
    { id: 'settings', label: 'Settings' + dot(hasOwnSettings(r.settings)) },
  ];
}

/** The settings text with one key set and all others kept. */
export function setSetting(text: string, key: string, value: unknown): string {
  return JSON.stringify({ ...parseObject(text), [key]: value });
}

export function resetSettings(text: string): string {
  const obj = parseObject(text);
  const kept: Record<string, unknown> = {};
  for (const k of KEPT_SETTINGS) if (k in obj) kept[k] = obj[k];
  return JSON.stringify(kept);
}

export function appendSnippet(script: string, code: string): string {
  return script === '' ? code : `${script}\n\n${code}`;
}
