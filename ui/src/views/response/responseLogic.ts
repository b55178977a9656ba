import { reindentJson } from '../../formats/jsonText';

export interface ShownBody {
  language: 'json' | 'html' | 'xml' | 'plaintext';
  text: string;
  isHtml: boolean;
}

export function contentTypeOf(headers: Record<string, unknown> | undefined): string {
  const name = Object.keys(headers ?? {}).find((k) => k.toLowerCase() === 'content-type');
  if (name === undefined) return '';
  const v = (headers as Record<string, unknown>)[name];
  return Array.isArray(v) ? v.join(' ') : String(v ?? '');
}

// Re-indents the answer's own text: numbers, strings and repeated keys stay as written.
const tryIndent = (body: string): string | undefined => reindentJson(body, 2);

/** Language and shown text of a body; the body is parsed at most once. */
export function detectBody(contentType: string, body: string): ShownBody {
  if (!body) return { language: 'plaintext', text: '', isHtml: false };
  if (contentType.includes('application/json') || contentType.includes('+json')) {
    return { language: 'json', text: tryIndent(body) ?? body, isHtml: false };
  }
  if (contentType.includes('text/html')) return { language: 'html', text: body, isHtml: true };
  if (contentType.includes('application/xml') || contentType.includes('text/xml')) return { language: 'xml', text: body, isHtml: false };
  const t = body.trim();
  if ((t.startsWith('{') && t.endsWith('}')) || (t.startsWith('[') && t.endsWith(']'))) {
    const pretty = tryIndent(t);
    if (pretty !== undefined) return { language: 'json', text: pretty, isHtml: false };
  }
  const lower = t.slice(0, 20).toLowerCase();
  if (lower.startsWith('<!doctype html') || lower.startsWith('<html')) return { language: 'html', text: body, isHtml: true };
  return { language: 'plaintext', text: body, isHtml: false };
}

const blank = (c: number) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09 || c === 0xa0 || c === 0xfeff;

/**
 * Whether the body would be shown as formatted JSON if it parses: by its content type, or as a
 * plain text whose trimmed form begins and ends with matching brackets. Reads only its ends.
 */
export function looksLikeJson(contentType: string, body: string): boolean {
  if (contentType.includes('application/json') || contentType.includes('+json')) return true;
  if (contentType.includes('text/html') || contentType.includes('application/xml') || contentType.includes('text/xml')) return false;
  let a = 0;
  let b = body.length - 1;
  while (a <= b && blank(body.charCodeAt(a))) a++;
  while (b >= a && blank(body.charCodeAt(b))) b--;
  const first = body[a];
  const last = body[b];
  return (first === '{' && last === '}') || (first === '[' && last === ']');
}

export function statusColour(code: number): string {
  if (code >= 200 && code <= 299) return 'green';
  if (code >= 300 && code <= 399) return 'blue';
  if (code >= 400 && code <= 499) return 'amber';
  return 'red';
}

/** "Session" for a cookie without expiry (empty, or the zero time of year 1). */
export function cookieExpires(expires: unknown): string {
  if (expires === undefined || expires === null || expires === '') return 'Session';
  const s = String(expires);
  if (/^0001-01-01T00:00:00(\.0+)?(Z|[+-]00:00)?$/.test(s) || s.startsWith('0001-01-01 00:00:00')) return 'Session';
  return s;
}

export const sizeKb = (bytes: number) => `${((Number(bytes) || 0) / 1024).toFixed(1)} KB`;

/**
 * The lines of the headers view: a name's values joined with ", ", except `Set-Cookie`, whose
 * lines cannot be joined (an Expires date holds a comma) and are shown one by one.
 */
export function headerLines(headers: Record<string, unknown> | undefined): { name: string; value: string }[] {
  const out: { name: string; value: string }[] = [];
  for (const [name, values] of Object.entries(headers ?? {})) {
    const list = Array.isArray(values) ? values.map(String) : [String(values)];
    if (name.toLowerCase() === 'set-cookie') for (const value of list) out.push({ name, value });
    else out.push({ name, value: list.join(', ') });
  }
  return out;
}
