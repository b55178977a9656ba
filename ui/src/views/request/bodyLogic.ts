import type { Patch } from './editorLogic';
import { parseObject } from './editorLogic';
import { parseGraphqlVariables } from '../../formats/graphqlVariables';
import { readJsonText, reindentJson } from '../../formats/jsonText';
import type { BodyDrafts, BodyGroup } from '../../stores/TabStore';

// One rule for the editor and the importers.
export { parseGraphqlVariables };

export interface FormDataItem {
  key: string;
  value: string;
  enabled: boolean;
  type: 'text' | 'file' | string;
  filename?: string;
  file_data?: string;
}

export interface BinaryBody {
  name: string;
  size: number;
  type: string;
  data: string;
}

export const rawBodyFormats = [
  { format: 'Text', mime: 'text/plain', language: 'plaintext' },
  { format: 'JavaScript', mime: 'application/javascript', language: 'javascript' },
  { format: 'JSON', mime: 'application/json', language: 'json' },
  { format: 'HTML', mime: 'text/html', language: 'html' },
  { format: 'XML', mime: 'application/xml', language: 'xml' },
] as const;
export type RawFormat = (typeof rawBodyFormats)[number];

export const BODY_KINDS = ['none', 'form-data', 'x-www-form-urlencoded', 'raw', 'binary', 'GraphQL'] as const;

export const emptyField = (): FormDataItem => ({ key: '', value: '', enabled: true, type: 'text' });

function contentTypeEntry(headersText: string): [string, string] | undefined {
  const e = Object.entries(parseObject(headersText)).find(([k]) => k.toLowerCase() === 'content-type');
  return e ? [e[0], typeof e[1] === 'string' ? e[1] : String(e[1] ?? '')] : undefined;
}

export function currentRawFormat(headersText: string): RawFormat {
  const v = (contentTypeEntry(headersText)?.[1] ?? '').toLowerCase();
  const by = (f: string) => rawBodyFormats.find((x) => x.format === f)!;
  if (v.includes('application/json')) return by('JSON');
  if (v.includes('javascript')) return by('JavaScript');
  if (v.includes('html')) return by('HTML');
  if (v.includes('xml')) return by('XML');
  if (v.includes('text/plain')) return by('Text');
  return by('JSON');
}

/** Sets Content-Type under the existing header's own name, else under "Content-Type". */
export function withContentType(headersText: string, mime: string): string {
  const obj = parseObject(headersText);
  const existing = contentTypeEntry(headersText);
  obj[existing ? existing[0] : 'Content-Type'] = mime;
  return JSON.stringify(obj);
}

function ensureJsonContentType(headersText: string): string | undefined {
  const e = contentTypeEntry(headersText);
  if (e && e[1] !== '') return undefined;
  const obj = parseObject(headersText);
  obj['Content-Type'] = 'application/json';
  return JSON.stringify(obj);
}

const formMediaTypes: Record<string, string> = {
  'form-data': 'multipart/form-data',
  'x-www-form-urlencoded': 'application/x-www-form-urlencoded',
};

// A content type left over from another kind (the new tab's JSON one) would replace the
// engine's automatic one, and a multipart body would go out labelled as something else.
function dropForeignContentType(headersText: string, mediaType: string): string | undefined {
  const e = contentTypeEntry(headersText);
  if (!e || e[1].trim() === '') return undefined;
  if (e[1].split(';')[0].trim().toLowerCase() === mediaType) return undefined;
  const obj = parseObject(headersText);
  delete obj[e[0]];
  return JSON.stringify(obj);
}

const groupOf = (kind: string | undefined): BodyGroup | undefined =>
  kind === 'raw' || kind === 'json'
    ? 'raw'
    : kind === 'form-data' || kind === 'x-www-form-urlencoded'
      ? 'form'
      : kind === 'binary' || kind === 'GraphQL'
        ? kind
        : undefined;

const typeValue = (headersText: string) => contentTypeEntry(headersText)?.[1] ?? '';

function withContentTypeEntry(headersText: string, [name, value]: [string, string]): string {
  const obj = parseObject(headersText);
  const existing = contentTypeEntry(headersText);
  if (existing) delete obj[existing[0]];
  obj[name] = value;
  return JSON.stringify(obj);
}

/** What choosing a body kind writes, and the drafts the tab keeps after it. */
export function chooseKind(kind: string, body: string, headersText: string, from?: string, drafts?: BodyDrafts): { patch: Patch; drafts: BodyDrafts } {
  const patch: Patch = [['body_type', kind]];
  const owner = groupOf(from) ?? drafts?.owner;
  const target = groupOf(kind);
  const texts = { ...(drafts?.texts ?? {}) };
  const types = { ...(drafts?.contentTypes ?? {}) };
  let next = body ?? '';
  let back: [string, string] | undefined;
  if (target && owner && owner !== target) {
    texts[owner] = next;
    const kept = texts[target];
    if (kept !== undefined) next = kept;
    const had = contentTypeEntry(headersText);
    if (had && had[1] !== '') types[owner] = had;
    else delete types[owner];
    // The header this kind had comes back with its text, unless one was typed since the last choice.
    if (types[target] && drafts?.leftType === typeValue(headersText)) back = types[target];
  }
  let headers: string | undefined;
  if (back) headers = withContentTypeEntry(headersText, back);
  else if (kind === 'raw' || kind === 'GraphQL') headers = ensureJsonContentType(headersText);
  if (kind === 'form-data' || kind === 'x-www-form-urlencoded') {
    if (!back) headers = dropForeignContentType(headersText, formMediaTypes[kind]);
    if (!next.startsWith('[')) next = JSON.stringify([emptyField()]);
  }
  if (headers !== undefined) patch.push(['headers', headers]);
  if (kind === 'GraphQL' && (!next || !next.startsWith('{'))) {
    next = JSON.stringify({ query: '', variables: {} }, null, 2);
  }
  if (next !== (body ?? '')) patch.push(['body', next]);
  return { patch, drafts: { owner: target ?? owner, texts, contentTypes: types, leftType: typeValue(headers ?? headersText) } };
}

export function readFields(body: string): FormDataItem[] {
  try {
    const v: unknown = JSON.parse(body);
    return Array.isArray(v) ? (v as FormDataItem[]) : [];
  } catch {
    return [];
  }
}

export function readGraphql(body: string): { query: string; variables: string } {
  try {
    const v: unknown = JSON.parse(body);
    if (v !== null && typeof v === 'object' && !Array.isArray(v)) {
      const o = v as Record<string, unknown>;
      const query = typeof o.query === 'string' ? o.query : '';
      if (typeof o.variables === 'string') return { query, variables: o.variables };
      if (o.variables === undefined) return { query, variables: '{}' };
      // The member as written, re-indented: a parsed copy would round big numbers.
      const span = readJsonText(body, ['variables']);
      const shown = span && span !== 'invalid' ? reindentJson(span.text, 2) : undefined;
      return { query, variables: shown ?? JSON.stringify(o.variables, null, 2) };
    }
  } catch {
    // fall through: the whole text is the query
  }
  return { query: body, variables: '{}' };
}

/**
 * The stored body, laid out as JSON indented by 2: variables that are a JSON object go in as
 * typed (only re-indented, so numbers past 2^53 and "1.10" stay), any other text as a string.
 */
export function writeGraphql(query: string, variablesText: string): string {
  const typed = variablesText === '' ? '{}' : variablesText;
  const object = typeof parseGraphqlVariables(typed) === 'string' ? undefined : reindentJson(typed, 2);
  const variables = object === undefined ? JSON.stringify(typed) : object.replace(/\n/g, '\n  ');
  return `{\n  "query": ${JSON.stringify(query)},\n  "variables": ${variables}\n}`;
}

/**
 * The variables text to show: the one typed in this tab while the body is still the one it
 * wrote (so the editor never rewrites what is being typed), else the body's own.
 */
export function shownGraphqlVariables(body: string, typed: { body: string; variables: string } | undefined): string {
  return typed && typed.body === body ? typed.variables : readGraphql(body).variables;
}

/**
 * Prettify or minify: only the white space between tokens changes (numbers, strings, escapes and
 * repeated keys stay as typed); `error` when the body does not parse; nothing for a blank body.
 */
export function reformatJson(body: string, mode: 'pretty' | 'minify'): { body?: string; error?: string } {
  if (body.trim() === '') return {};
  const out = reindentJson(body, mode === 'pretty' ? 2 : 0);
  if (out !== undefined) return { body: out };
  let msg = '';
  try {
    JSON.parse(body);
  } catch (e) {
    msg = e instanceof Error ? e.message : '';
  }
  return { error: 'Invalid JSON: ' + (msg || (mode === 'pretty' ? 'Cannot prettify' : 'Cannot minify')) };
}

export function readBinary(body: string): BinaryBody | undefined {
  try {
    const v: unknown = JSON.parse(body);
    if (v && typeof v === 'object' && typeof (v as BinaryBody).name === 'string' && (v as BinaryBody).name) return v as BinaryBody;
  } catch {
    // not a descriptor
  }
  return undefined;
}

export function readFileAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error ?? new Error('read failed'));
    r.readAsDataURL(file);
  });
}
