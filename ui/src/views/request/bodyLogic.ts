import type { Patch } from './editorLogic';
import { parseObject } from './editorLogic';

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

/** What choosing a body kind writes. */
export function chooseKind(kind: string, body: string, headersText: string): Patch {
  const patch: Patch = [['body_type', kind]];
  if (kind === 'raw' || kind === 'GraphQL') {
    const h = ensureJsonContentType(headersText);
    if (h !== undefined) patch.push(['headers', h]);
  }
  if (kind === 'form-data' || kind === 'x-www-form-urlencoded') {
    const h = dropForeignContentType(headersText, formMediaTypes[kind]);
    if (h !== undefined) patch.push(['headers', h]);
    if (!(body ?? '').startsWith('[')) patch.push(['body', JSON.stringify([emptyField()])]);
  }
  if (kind === 'GraphQL' && (!body || !body.startsWith('{'))) {
    patch.push(['body', JSON.stringify({ query: '', variables: {} }, null, 2)]);
  }
  return patch;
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
      const variables = typeof o.variables === 'string' ? o.variables : o.variables !== undefined ? JSON.stringify(o.variables, null, 2) : '{}';
      return { query, variables };
    }
  } catch {
    // fall through: the whole text is the query
  }
  return { query: body, variables: '{}' };
}

export function writeGraphql(query: string, variablesText: string): string {
  const text = variablesText === '' ? '{}' : variablesText;
  let variables: unknown = text;
  try {
    variables = JSON.parse(text);
  } catch {
    // stored as text
  }
  return JSON.stringify({ query, variables }, null, 2);
}

/** Prettify or minify; `error` when the body does not parse; nothing for a blank body. */
export function reformatJson(body: string, mode: 'pretty' | 'minify'): { body?: string; error?: string } {
  if (body.trim() === '') return {};
  try {
    const v: unknown = JSON.parse(body);
    return { body: mode === 'pretty' ? JSON.stringify(v, null, 2) : JSON.stringify(v) };
  } catch (e) {
    const msg = e instanceof Error && e.message ? e.message : '';
    return { error: 'Invalid JSON: ' + (msg || (mode === 'pretty' ? 'Cannot prettify' : 'Cannot minify')) };
  }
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
