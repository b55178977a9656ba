// What every target writes from: the request's parts as the engine sends them, and the body
// as data where a target can write it as a literal of its own language.
import type { SavedRequest } from '../../api/types';
import { urlToSend, wireUrl } from '../../text/sendUrl';
import { keepsMeaningAsData } from '../jsonText';
import { asText, isObject, type Obj, parseJson } from '../values';

/** The fields of a request that code is made from. */
export type CodeRequest = Pick<SavedRequest, 'method' | 'url'> & Partial<Pick<SavedRequest, 'headers' | 'body' | 'auth' | 'name' | 'params' | 'body_type'>>;

/** One field of a multipart form; a file field carries its name and Base64 content. */
export interface FormPart {
  key: string;
  value: string;
  file?: { filename: string; data: string };
}

export interface Parts {
  method: string;
  url: string;
  headers: [string, string][];
  body: string;
  hasBody: boolean;
  /** Basic credentials, when basic authentication applies. */
  basic?: { username: string; password: string };
  /** The fields of a form-data body, for targets that build the form themselves. */
  form?: FormPart[];
  /** Base64 content of a binary body, and the file's name. */
  binary?: string;
  binaryName?: string;
}

export const sameName = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

/** Sets a header the way the engine does: one header of that name, whatever its letter case. */
function setHeader(headers: [string, string][], name: string, value: string) {
  const at = headers.findIndex(([k]) => k === name);
  const rest = headers.filter(([k], i) => i === at || !sameName(k, name));
  headers.splice(0, headers.length, ...rest);
  const keep = headers.findIndex(([k]) => k === name);
  if (keep >= 0) headers[keep] = [name, value];
  else headers.push([name, value]);
}

// Form encoding as the engine writes it; a {{variable}} stays readable for the engine or the user.
const FORM_SAFE = /[A-Za-z0-9._~-]/;
function formEncode(s: string): string {
  return s
    .split(/(\{\{[^{}]*\}\})/)
    .map((piece, i) => {
      if (i % 2 === 1) return piece;
      let out = '';
      for (const byte of new TextEncoder().encode(piece)) {
        const ch = String.fromCharCode(byte);
        out += FORM_SAFE.test(ch) ? ch : ch === ' ' ? '+' : `%${byte.toString(16).toUpperCase().padStart(2, '0')}`;
      }
      return out;
    })
    .join('');
}

const decodeQueryName = (raw: string) => {
  try {
    return decodeURIComponent(raw.replace(/\+/g, ' '));
  } catch {
    return raw;
  }
};

/** The URL with each pair's name set to that one value, as the engine sets params and API keys. */
function withQuery(url: string, pairs: [string, string | string[]][]): string {
  if (pairs.length === 0) return url;
  const hash = url.indexOf('#');
  const noHash = hash < 0 ? url : url.slice(0, hash);
  const q = noHash.indexOf('?');
  const base = q < 0 ? noHash : noHash.slice(0, q);
  const query =
    q < 0
      ? []
      : noHash
          .slice(q + 1)
          .split('&')
          .filter((x) => x !== '');
  for (const [name, value] of pairs) {
    const encoded = (Array.isArray(value) ? value : [value]).map((v) => `${formEncode(name)}=${formEncode(v)}`).join('&');
    const at = query.findIndex((x) => decodeQueryName(x.split('=')[0]) === name);
    const kept = query.filter((x, i) => i === at || decodeQueryName(x.split('=')[0]) !== name);
    query.splice(0, query.length, ...kept);
    if (at >= 0) query[query.findIndex((x) => decodeQueryName(x.split('=')[0]) === name)] = encoded;
    else query.push(encoded);
  }
  return `${base}?${query.join('&')}`;
}

/** Comments out of a JSON text, as the engine takes them out before sending. */
export function stripJsonComments(text: string): string {
  let out = '';
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === '"') {
      let j = i + 1;
      while (j < text.length && text[j] !== '"') j += text[j] === '\\' ? 2 : 1;
      out += text.slice(i, j + 1);
      i = j + 1;
    } else if (c === '/' && text[i + 1] === '/') {
      const nl = text.indexOf('\n', i);
      if (nl < 0) break;
      i = nl;
    } else if (c === '/' && text[i + 1] === '*') {
      const close = text.indexOf('*/', i + 2);
      if (close < 0) break;
      i = close + 2;
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

interface FormRow {
  key: string;
  value: string;
  type: string;
  filename: string;
  data: string;
}

/** The enabled rows of a form body with a key; nothing when the text is no list or is empty. */
function formRows(body: string): FormRow[] | undefined {
  const list = parseJson(body);
  if (!Array.isArray(list) || list.length === 0) return undefined;
  return list
    .filter((r): r is Obj => isObject(r) && r.enabled === true && asText(r.key).trim() !== '')
    .map((r) => ({ key: asText(r.key), value: asText(r.value), type: asText(r.type), filename: asText(r.filename), data: asText(r.file_data) }));
}

const isBase64 = (s: string) => s !== '' && s.replace(/[\r\n]/g, '').length % 4 === 0 && /^[A-Za-z0-9+/]*={0,2}$/.test(s.replace(/[\r\n]/g, ''));

export function partsOf(request: CodeRequest): Parts {
  const h = parseJson(request.headers ?? '{}');
  const headers: [string, string][] = isObject(h) ? Object.entries(h).map(([k, v]) => [k, asText(v)]) : [];
  const a = parseJson(request.auth ?? '{"type":"none"}');
  const auth: Obj = isObject(a) ? a : { type: 'none' };
  const method = asText(request.method);
  const kind = request.body_type;
  let body = asText(request.body);
  const hasContentType = () => headers.some(([k]) => sameName(k, 'content-type'));
  const sendsBody = method !== 'GET' && method !== 'HEAD';
  let hasBody = body !== '' && sendsBody && kind !== 'none';
  let form: FormPart[] | undefined;
  let binary: string | undefined;
  let binaryName = '';

  // The body and its automatic content type, as the engine builds them for each kind.
  let autoType = '';
  if (kind === 'json' || kind === 'GraphQL') {
    autoType = hasBody ? 'application/json' : '';
  }
  if (
    hasBody &&
    (kind === 'json' || headers.some(([k, v]) => sameName(k, 'content-type') && v.toLowerCase().includes('application/json'))) &&
    kind !== 'GraphQL'
  ) {
    body = stripJsonComments(body);
  }
  if (kind === 'x-www-form-urlencoded') {
    const rows = formRows(body);
    hasBody = sendsBody && rows !== undefined;
    if (rows) {
      const sorted = [...rows].sort((x, y) => (x.key < y.key ? -1 : x.key > y.key ? 1 : 0));
      body = sorted.map((r) => `${formEncode(r.key)}=${formEncode(r.value)}`).join('&');
      autoType = 'application/x-www-form-urlencoded';
    }
  } else if (kind === 'form-data') {
    const rows = formRows(body);
    hasBody = sendsBody && rows !== undefined;
    if (rows) {
      form = rows.map((r) =>
        r.type === 'file'
          ? { key: r.key, value: r.value, file: { filename: r.filename || 'file.bin', data: isBase64(r.data) ? r.data : btoaUtf8(r.value) } }
          : { key: r.key, value: r.value },
      );
    }
  } else if (kind === 'binary' && hasBody) {
    const file = parseJson(body);
    const data = isObject(file) ? asText(file.data) : '';
    const b64 = data.includes(',') ? data.slice(data.indexOf(',') + 1) : data;
    if (data !== '' && isBase64(b64)) {
      binary = b64.replace(/[\r\n]/g, '');
      binaryName = asText((file as Obj).name) || 'file.bin';
      autoType = asText((file as Obj).type) || 'application/octet-stream';
    }
  }
  if (autoType && sendsBody && !hasContentType()) headers.push(['Content-Type', autoType]);

  // Authentication comes after the user's headers and replaces any of the same name.
  const type = auth.type;
  const username = asText(auth.username);
  let basic: Parts['basic'];
  // The URL as Send sends it: trimmed, http when it names no scheme.
  let url = withQuery(
    urlToSend(asText(request.url)),
    (() => {
      const p = parseJson(request.params ?? '{}');
      return isObject(p)
        ? Object.entries(p)
            .filter(([k]) => k !== '')
            .map(([k, v]): [string, string | string[]] => [k, Array.isArray(v) ? v.map(asText) : asText(v)])
        : [];
    })(),
  );
  if (type === 'bearer') {
    const token = asText(auth.token);
    if (token !== '') setHeader(headers, 'Authorization', `Bearer ${token}`);
  } else if (type === 'basic' && username !== '') {
    basic = { username, password: asText(auth.password) };
    for (let i = headers.length - 1; i >= 0; i--) if (sameName(headers[i][0], 'authorization')) headers.splice(i, 1);
  } else if (type === 'apikey') {
    const key = asText(auth.key);
    const value = asText(auth.value);
    if (auth.add_to === 'query') url = withQuery(url, [[key, value]]);
    else if (key !== '') setHeader(headers, key, value);
  }
  // Encoded as the engine writes it on the wire: a blank a program would refuse becomes %20.
  url = wireUrl(url);
  return { method, url, headers, body, hasBody, basic, form, binary, binaryName };
}

function btoaUtf8(s: string): string {
  let bin = '';
  for (const b of new TextEncoder().encode(s)) bin += String.fromCharCode(b);
  return btoa(bin);
}

function base64Bytes(b64: string): Uint8Array {
  const bin = atob(b64);
  return Uint8Array.from(bin, (c) => c.charCodeAt(0));
}

export const quotedPartName = (s: string) => s.replace(/[\\"]/g, (c) => `\\${c}`);
const FORM_BOUNDARY = 'OmbrixFormBoundary7MA4YWxkTrZu0gW';

/**
 * For targets that send a text body only: the form written out as multipart text with a fixed
 * boundary, and a binary body as its text when it is text.
 */
export function asTextBody(p: Parts): Parts {
  if (p.form) {
    let body = '';
    for (const f of p.form) {
      body += `--${FORM_BOUNDARY}\r\nContent-Disposition: form-data; name="${quotedPartName(f.key)}"`;
      if (f.file)
        body += `; filename="${quotedPartName(f.file.filename)}"\r\nContent-Type: application/octet-stream\r\n\r\n${new TextDecoder().decode(base64Bytes(f.file.data))}\r\n`;
      else body += `\r\n\r\n${f.value}\r\n`;
    }
    body += `--${FORM_BOUNDARY}--\r\n`;
    const headers = p.headers.filter(([k]) => !sameName(k, 'content-type'));
    headers.push(['Content-Type', `multipart/form-data; boundary=${FORM_BOUNDARY}`]);
    return { ...p, headers, body, form: undefined };
  }
  if (p.binary !== undefined) return { ...p, body: new TextDecoder().decode(base64Bytes(p.binary)), binary: undefined };
  return p;
}

export const headerObject = (p: Parts) => Object.fromEntries(p.headers.map(([k, v]) => [k, v]));

/**
 * Whether a number goes out as written once a program holds it as a double and writes it back:
 * safe integers and plain decimals in their shortest form, not "1.10", "1e3" or one past 2^53.
 */
function numberKeepsText(token: string): boolean {
  if (/[eE]/.test(token)) return false;
  const n = Number(token);
  if (String(n) !== token) return false;
  if (!token.includes('.')) return Number.isSafeInteger(n);
  const size = Math.abs(n);
  return size >= 1e-4 && size < 1e15;
}

/**
 * The body as data, for targets that write it as a literal of their own language; only when
 * that literal sends what the body says (no repeated key, every number as written), else the
 * target writes the body as text.
 */
export const parsedJsonBody = (body: string): { ok: true; value: unknown } | { ok: false } => {
  if (!keepsMeaningAsData(body, numberKeepsText)) return { ok: false };
  try {
    return { ok: true, value: JSON.parse(body) };
  } catch {
    return { ok: false };
  }
};
