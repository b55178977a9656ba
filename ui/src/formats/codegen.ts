// Client code for a request in 11 languages. Every value is written as a literal of the
// target language that the value itself cannot close, so pasted code never runs a value.
import type { SavedRequest } from '../api/types';
import { resolveDynamicVariables } from '../text/dynamicVariables';
import { urlToSend, wireUrl } from '../text/sendUrl';
import { keepsMeaningAsData } from './jsonText';
import { asText, isObject, parseJson, type Obj } from './values';

export type CodeTargetId =
  | 'curl'
  | 'javascript'
  | 'nodejs-axios'
  | 'python'
  | 'go'
  | 'dart'
  | 'swift'
  | 'php-curl'
  | 'php-guzzle'
  | 'java'
  | 'csharp';

export interface CodeTarget {
  id: CodeTargetId;
  name: string;
  library: string;
  category: string;
  badge: string;
  /** Tailwind classes of the badge: tinted background and border, text of the same hue. */
  badgeClass: string;
  language: string;
  description: string;
}

export const codeTargets: CodeTarget[] = [
  { id: 'curl', name: 'cURL', library: 'cURL CLI', category: 'Popular', badge: '$_', badgeClass: 'bg-emerald-500/15 border-emerald-500/40 text-emerald-500', language: 'shell', description: 'Universal terminal command for shells and scripts' },
  { id: 'javascript', name: 'JavaScript', library: 'Fetch API', category: 'Popular', badge: 'JS', badgeClass: 'bg-amber-500/15 border-amber-500/40 text-amber-500', language: 'javascript', description: 'Modern standard Fetch API for browsers and Node.js 18+' },
  { id: 'nodejs-axios', name: 'Node.js', library: 'Axios', category: 'Popular', badge: 'AX', badgeClass: 'bg-violet-500/15 border-violet-500/40 text-violet-500', language: 'javascript', description: 'Promise-based HTTP client for browser and Node.js' },
  { id: 'python', name: 'Python', library: 'requests', category: 'Popular', badge: 'PY', badgeClass: 'bg-blue-500/15 border-blue-500/40 text-blue-500', language: 'python', description: 'The standard HTTP library for Python applications' },
  { id: 'go', name: 'Go', library: 'net/http', category: 'Popular', badge: 'GO', badgeClass: 'bg-cyan-500/15 border-cyan-500/40 text-cyan-500', language: 'go', description: 'Standard net/http library for Go services' },
  { id: 'dart', name: 'Dart / Flutter', library: 'package:http', category: 'Mobile & Client', badge: 'DT', badgeClass: 'bg-sky-500/15 border-sky-500/40 text-sky-500', language: 'dart', description: 'Official HTTP client package for Flutter & Dart apps' },
  { id: 'swift', name: 'Swift', library: 'URLSession', category: 'Mobile & Client', badge: 'SW', badgeClass: 'bg-orange-500/15 border-orange-500/40 text-orange-500', language: 'swift', description: 'Native URLSession networking for iOS, macOS, and watchOS' },
  { id: 'php-curl', name: 'PHP', library: 'curl_init()', category: 'Backend & Enterprise', badge: 'PHP', badgeClass: 'bg-indigo-500/15 border-indigo-500/40 text-indigo-500', language: 'php', description: 'Native PHP cURL functions without external dependencies' },
  { id: 'php-guzzle', name: 'PHP', library: 'GuzzleHttp', category: 'Backend & Enterprise', badge: 'GZ', badgeClass: 'bg-indigo-500/15 border-indigo-500/40 text-indigo-400', language: 'php', description: 'Modern PHP HTTP client and framework standard' },
  { id: 'java', name: 'Java', library: 'HttpClient', category: 'Backend & Enterprise', badge: 'JV', badgeClass: 'bg-rose-500/15 border-rose-500/40 text-rose-500', language: 'java', description: 'Modern java.net.http.HttpClient introduced in Java 11+' },
  { id: 'csharp', name: 'C# / .NET', library: 'HttpClient', category: 'Backend & Enterprise', badge: 'C#', badgeClass: 'bg-purple-500/15 border-purple-500/40 text-purple-500', language: 'csharp', description: 'Modern System.Net.Http.HttpClient for .NET Core and .NET 8+' },
];

/** The fields of a request that code is made from. */
export type CodeRequest = Pick<SavedRequest, 'method' | 'url'> & Partial<Pick<SavedRequest, 'headers' | 'body' | 'auth' | 'name' | 'params' | 'body_type'>>;

/** One field of a multipart form; a file field carries its name and Base64 content. */
interface FormPart {
  key: string;
  value: string;
  file?: { filename: string; data: string };
}

interface Parts {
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

const sameName = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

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
  const query = q < 0 ? [] : noHash.slice(q + 1).split('&').filter((x) => x !== '');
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

function partsOf(request: CodeRequest): Parts {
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
  if (hasBody && (kind === 'json' || headers.some(([k, v]) => sameName(k, 'content-type') && v.toLowerCase().includes('application/json'))) && kind !== 'GraphQL') {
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

const quotedPartName = (s: string) => s.replace(/[\\"]/g, (c) => `\\${c}`);
const FORM_BOUNDARY = 'OmbrixFormBoundary7MA4YWxkTrZu0gW';

/**
 * For targets that send a text body only: the form written out as multipart text with a fixed
 * boundary, and a binary body as its text when it is text.
 */
function asTextBody(p: Parts): Parts {
  if (p.form) {
    let body = '';
    for (const f of p.form) {
      body += `--${FORM_BOUNDARY}\r\nContent-Disposition: form-data; name="${quotedPartName(f.key)}"`;
      if (f.file) body += `; filename="${quotedPartName(f.file.filename)}"\r\nContent-Type: application/octet-stream\r\n\r\n${new TextDecoder().decode(base64Bytes(f.file.data))}\r\n`;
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

// ---------------------------------------------------------------------------
// String literals, one family per language

const hex2 = (c: number) => c.toString(16).padStart(2, '0');

/** POSIX shell, inside double quotes: only \, ", $ and ` are special there. */
export const shellQuote = (s: string) => `"${s.replace(/[\\"$`]/g, (c) => `\\${c}`)}"`;

/** A JSON string: a valid string literal of JavaScript, Python, Java and C# too. */
const jsonQuote = (s: string) => JSON.stringify(s);

/** PHP single quotes: \ and ' are the only escapes. */
export const phpQuote = (s: string) => `'${s.replace(/[\\']/g, (c) => `\\${c}`)}'`;

/** How one language writes a quoted string whose escapes follow C's (\\, the quote, \n, \r, \t). */
interface CLikeLiteral {
  quote: string;
  /** Characters that must be escaped with \ besides \ and the quote. */
  alsoEscape?: string;
  /** Other control characters. */
  control: (c: number) => string;
  /** A lone surrogate, which no source file can hold. */
  lone: string;
  /** The byte-order mark, where a compiler would take it for one. */
  bom?: string;
}

function cLikeQuote(s: string, lit: CLikeLiteral): string {
  let out = lit.quote;
  for (const ch of s) {
    const c = ch.codePointAt(0)!;
    if (ch === '\\' || ch === lit.quote || lit.alsoEscape?.includes(ch)) out += `\\${ch}`;
    else if (ch === '\n') out += '\\n';
    else if (ch === '\r') out += '\\r';
    else if (ch === '\t') out += '\\t';
    else if (c < 0x20 || c === 0x7f) out += lit.control(c);
    else if (c >= 0xd800 && c <= 0xdfff) out += lit.lone;
    else if (c === 0xfeff && lit.bom) out += lit.bom;
    else out += ch;
  }
  return out + lit.quote;
}

/** Dart single quotes: $ would interpolate, so it is escaped with \ and '. */
export const dartQuote = (s: string) =>
  cLikeQuote(s, { quote: "'", alsoEscape: '$', control: (c) => `\\x${hex2(c)}`, lone: '\\u{fffd}' });

/** Go interpreted string literal. */
export const goQuote = (s: string) =>
  cLikeQuote(s, { quote: '"', control: (c) => `\\x${hex2(c)}`, lone: '\\ufffd', bom: '\\ufeff' });

/** Swift string literal: \( would interpolate, so every \ is escaped. */
export const swiftQuote = (s: string) =>
  cLikeQuote(s, { quote: '"', control: (c) => `\\u{${c.toString(16)}}`, lone: '\\u{fffd}' });

/** Text for the inside of a triple-quoted block whose quote character is `q`. */
function tripleQuotedBody(s: string, q: string, extra: string): string {
  let out = '';
  for (const ch of s) {
    const c = ch.codePointAt(0)!;
    if (ch === '\\' || ch === q || extra.includes(ch)) out += `\\${ch}`;
    else if (ch === '\r') out += '\\r';
    else if (ch !== '\n' && ch !== '\t' && (c < 0x20 || c === 0x7f)) out += `\\x${hex2(c)}`;
    else out += ch;
  }
  return out;
}

/** A value as a literal of Python or Dart, from JSON data (strings through the given quoter). */
function dataLiteral(v: unknown, indent: number, level: number, lit: { quote: (s: string) => string; t: string; f: string; nil: string }): string {
  if (v === null || v === undefined) return lit.nil;
  if (typeof v === 'boolean') return v ? lit.t : lit.f;
  if (typeof v === 'number') return Number.isFinite(v) ? JSON.stringify(v) : lit.nil;
  if (typeof v === 'string') return lit.quote(v);
  const pad = ' '.repeat(indent * (level + 1));
  const end = ' '.repeat(indent * level);
  if (Array.isArray(v)) {
    if (v.length === 0) return '[]';
    return `[\n${v.map((x) => pad + dataLiteral(x, indent, level + 1, lit)).join(',\n')}\n${end}]`;
  }
  const entries = Object.entries(v as Obj);
  if (entries.length === 0) return '{}';
  return `{\n${entries.map(([k, x]) => `${pad}${lit.quote(k)}: ${dataLiteral(x, indent, level + 1, lit)}`).join(',\n')}\n${end}}`;
}

const pythonLiteral = { quote: jsonQuote, t: 'True', f: 'False', nil: 'None' };
const dartLiteral = { quote: dartQuote, t: 'true', f: 'false', nil: 'null' };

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
const parsedJsonBody = (body: string): { ok: true; value: unknown } | { ok: false } => {
  if (!keepsMeaningAsData(body, numberKeepsText)) return { ok: false };
  try {
    return { ok: true, value: JSON.parse(body) };
  } catch {
    return { ok: false };
  }
};

// ---------------------------------------------------------------------------
// Targets

const SHELL_WORD = /^[A-Za-z0-9_-]+$/;

function curl(p: Parts): string {
  const method = SHELL_WORD.test(p.method) ? p.method : shellQuote(p.method);
  const lines = [`curl -X ${method} ${shellQuote(p.url)}`];
  if (p.basic) lines.push(`  -u ${shellQuote(`${p.basic.username}:${p.basic.password}`)}`);
  // "Name:" with nothing after it would take the header away: "Name;" sends it empty.
  for (const [k, v] of p.headers) if (k !== '') lines.push(`  -H ${shellQuote(v.trim() === '' ? `${k};` : `${k}: ${v}`)}`);
  const reads: string[] = [];
  if (p.hasBody && p.form) {
    // Text fields go as they are; a file field reads the file of that name, as the user has it.
    for (const f of p.form) {
      if (f.file) {
        lines.push(`  -F ${shellQuote(`${f.key}=@"${quotedPartName(f.file.filename)}";type=application/octet-stream`)}`);
        reads.push(f.file.filename);
      } else lines.push(`  --form-string ${shellQuote(`${f.key}=${f.value}`)}`);
    }
  } else if (p.hasBody && p.binary !== undefined) {
    lines.push(`  --data-binary ${shellQuote(`@${p.binaryName}`)}`);
    reads.push(p.binaryName ?? '');
  } else if (p.hasBody) {
    // Send gives a text body its own Content-Type or none; curl's data options would add a
    // form type, which the empty header takes away. --data-raw reads no file for a leading @.
    if (!p.headers.some(([k]) => sameName(k, 'content-type'))) lines.push(`  -H ${shellQuote('Content-Type:')}`);
    lines.push(`  --data-raw ${shellQuote(p.body)}`);
  }
  // The command carries the file's name, not its bytes: without the file curl sends an empty
  // body or no request at all. Said after the command, so that it still reads back as a pasted
  // command; the name is written as a JSON string, so no name can end the comment line.
  const notes = [...new Set(reads)].map((name) => `# Reads the file ${jsonQuote(name)} from the folder this runs in: put the file there first, or its content is not sent.`);
  return [lines.join(' \\\n'), ...notes].join('\n');
}

const headerObject = (p: Parts) => Object.fromEntries(p.headers.map(([k, v]) => [k, v]));

// Stand-ins for expressions inside JSON-written options; JSON writes \u0000 as an escape.
const EXPR = (name: string) => `\u0000${name}\u0000`;
const exprIn = (json: string, name: string, expression: string) => json.split(JSON.stringify(EXPR(name))).join(expression);
const JS_BYTES = (b64: string) => `Uint8Array.from(atob(${jsonQuote(b64)}), (c) => c.charCodeAt(0))`;
const JS_BASIC = (p: Parts) =>
  `"Basic " + btoa(String.fromCharCode(...new TextEncoder().encode(${jsonQuote(`${p.basic!.username}:${p.basic!.password}`)})))`;

function javascript(p: Parts): string {
  const headers = headerObject(p);
  if (p.basic) headers.Authorization = EXPR('basic');
  const options: Obj = { method: p.method, headers };
  const out: string[] = [];
  if (p.hasBody && p.form) {
    out.push('const form = new FormData();');
    for (const f of p.form) {
      if (f.file) out.push(`form.append(${jsonQuote(f.key)}, new Blob([${JS_BYTES(f.file.data)}], { type: "application/octet-stream" }), ${jsonQuote(f.file.filename)});`);
      else out.push(`form.append(${jsonQuote(f.key)}, ${jsonQuote(f.value)});`);
    }
    out.push('');
    options.body = EXPR('form');
  } else if (p.hasBody && p.binary !== undefined) options.body = EXPR('bytes');
  else if (p.hasBody) options.body = p.body;
  let json = JSON.stringify(options, null, 2);
  if (p.basic) json = exprIn(json, 'basic', JS_BASIC(p));
  json = exprIn(json, 'form', 'form');
  if (p.binary !== undefined) json = exprIn(json, 'bytes', JS_BYTES(p.binary));
  out.push(
    `fetch(${jsonQuote(p.url)}, ${json})`,
    '  .then(response => response.json())',
    '  .then(data => console.log(data))',
    '  .catch(error => console.error("Error:", error));',
  );
  return out.join('\n');
}

function axios(p: Parts): string {
  const out = ["const axios = require('axios');"];
  if (p.hasBody) {
    const parsed = parsedJsonBody(p.body);
    out.push('', `const data = ${parsed.ok ? JSON.stringify(parsed.value, null, 2) : jsonQuote(p.body)};`);
  }
  const base: Obj = { method: p.method.toLowerCase(), url: p.url, headers: headerObject(p) };
  if (p.basic) base.auth = { username: p.basic.username, password: p.basic.password };
  let config = JSON.stringify(base, null, 2);
  if (p.hasBody) config = `${config.slice(0, -2)},\n  "data": data\n}`;
  out.push(
    '',
    `const config = ${config};`,
    '',
    'axios.request(config)',
    '  .then((response) => {',
    '    console.log(JSON.stringify(response.data));',
    '  })',
    '  .catch((error) => {',
    '    console.log(error);',
    '  });',
  );
  return out.join('\n');
}

const PYTHON_METHODS = new Set(['get', 'post', 'put', 'patch', 'delete', 'head', 'options']);

function python(p: Parts): string {
  const base64 = p.basic !== undefined || p.binary !== undefined || p.form?.some((f) => f.file) === true;
  const out = ['import requests', ...(base64 ? ['import base64'] : []), '', `url = ${jsonQuote(p.url)}`, ''];
  out.push(`headers = ${p.headers.length ? dataLiteral(headerObject(p), 2, 0, pythonLiteral) : '{}'}`);
  if (p.basic) {
    const cred = jsonQuote(`${p.basic.username}:${p.basic.password}`);
    out.push(`headers["Authorization"] = "Basic " + base64.b64encode(${cred}.encode("utf-8")).decode("ascii")`);
  }
  const lower = p.method.toLowerCase();
  // A method requests has no function for is sent through requests.request.
  const call = PYTHON_METHODS.has(lower) ? `requests.${lower}(url` : `requests.request(${jsonQuote(p.method)}, url`;
  const jsonType = p.headers.some(([k, v]) => sameName(k, 'content-type') && /json/i.test(v));
  if (p.hasBody && p.form) {
    const fields = p.form.map((f) =>
      f.file
        ? `  (${jsonQuote(f.key)}, (${jsonQuote(f.file.filename)}, base64.b64decode(${jsonQuote(f.file.data)}), "application/octet-stream"))`
        : `  (${jsonQuote(f.key)}, (None, ${jsonQuote(f.value)}))`,
    );
    out.push(`files = [\n${fields.join(',\n')}\n]`, '', `response = ${call}, headers=headers, files=files)`);
  } else if (p.hasBody && p.binary !== undefined) {
    out.push(`payload = base64.b64decode(${jsonQuote(p.binary)})`, '', `response = ${call}, headers=headers, data=payload)`);
  } else if (p.hasBody) {
    const parsed = parsedJsonBody(p.body);
    if (parsed.ok && jsonType) {
      out.push(`payload = ${dataLiteral(parsed.value, 2, 0, pythonLiteral)}`, '', `response = ${call}, headers=headers, json=payload)`);
    } else {
      // Sent as UTF-8: a text body would otherwise go out as Latin-1.
      out.push(`payload = """${tripleQuotedBody(p.body, '"', '')}"""`, '', `response = ${call}, headers=headers, data=payload.encode("utf-8"))`);
    }
  } else {
    out.push('', `response = ${call}, headers=headers)`);
  }
  out.push('', 'print(response.status_code)', 'print(response.text)');
  return out.join('\n');
}

/** The body as a Go literal: a raw string unless the body holds what a raw string cannot. */
const goBody = (s: string) => (/[`\r\0\ufeff]/.test(s) ? goQuote(s) : `\`${s}\``);

function go(p: Parts): string {
  const imports = ['"fmt"', '"io"', '"net/http"', ...(p.hasBody ? ['"strings"'] : [])];
  const out = ['package main', '', 'import (', ...imports.map((i) => `\t${i}`), ')', '', 'func main() {', '\tclient := &http.Client{}', ''];
  out.push(p.hasBody ? `\tbody := strings.NewReader(${goBody(p.body)})` : '\tvar body io.Reader');
  out.push(`\treq, err := http.NewRequest(${goQuote(p.method)}, ${goQuote(p.url)}, body)`, '\tif err != nil {', '\t\tpanic(err)', '\t}');
  for (const [k, v] of p.headers) out.push(`\treq.Header.Set(${goQuote(k)}, ${goQuote(v)})`);
  if (p.basic) out.push(`\treq.SetBasicAuth(${goQuote(p.basic.username)}, ${goQuote(p.basic.password)})`);
  out.push(
    '',
    '\tresp, err := client.Do(req)',
    '\tif err != nil {',
    '\t\tpanic(err)',
    '\t}',
    '\tdefer resp.Body.Close()',
    '',
    '\trespBody, err := io.ReadAll(resp.Body)',
    '\tif err != nil {',
    '\t\tpanic(err)',
    '\t}',
    '\tfmt.Println(string(respBody))',
    '}',
  );
  return out.join('\n');
}

const DART_METHODS = new Set(['get', 'post', 'put', 'patch', 'delete', 'head']);

function dart(p: Parts): string {
  const headers = p.headers.length ? dataLiteral(headerObject(p), 4, 0, dartLiteral) : '{}';
  const out = ["import 'dart:convert';", "import 'package:http/http.dart' as http;", '', 'void main() async {', `  final url = Uri.parse(${dartQuote(p.url)});`, `  final Map<String, String> headers = ${headers};`];
  if (p.basic) out.push(`  headers['Authorization'] = 'Basic ' + base64Encode(utf8.encode(${dartQuote(`${p.basic.username}:${p.basic.password}`)}));`);
  out.push('');
  let bodyArg: string | undefined;
  if (p.hasBody) {
    const parsed = parsedJsonBody(p.body);
    bodyArg = parsed.ok ? `jsonEncode(${dataLiteral(parsed.value, 2, 2, dartLiteral)})` : `'''${tripleQuotedBody(p.body, "'", '$')}'''`;
  }
  const lower = p.method.toLowerCase();
  if (DART_METHODS.has(lower)) {
    out.push(`  final response = await http.${lower}(`, '    url,', '    headers: headers,');
    if (bodyArg !== undefined) out.push(`    body: ${bodyArg},`);
    out.push('  );');
  } else {
    // package:http has no function for this method: build the request by hand.
    out.push(`  final request = http.Request(${dartQuote(p.method)}, url)..headers.addAll(headers);`);
    if (bodyArg !== undefined) out.push(`  request.body = ${bodyArg};`);
    out.push('  final response = await http.Response.fromStream(await request.send());');
  }
  out.push('', "  print('Status code: ${response.statusCode}');", "  print('Response body: ${response.body}');", '}');
  return out.join('\n');
}

function phpCurl(p: Parts): string {
  const opts = [
    `  CURLOPT_URL => ${phpQuote(p.url)},`,
    '  CURLOPT_RETURNTRANSFER => true,',
    "  CURLOPT_ENCODING => '',",
    '  CURLOPT_MAXREDIRS => 10,',
    '  CURLOPT_TIMEOUT => 30,',
    '  CURLOPT_FOLLOWLOCATION => true,',
    '  CURLOPT_HTTP_VERSION => CURL_HTTP_VERSION_1_1,',
    `  CURLOPT_CUSTOMREQUEST => ${phpQuote(p.method)},`,
  ];
  if (p.basic) opts.push(`  CURLOPT_USERPWD => ${phpQuote(`${p.basic.username}:${p.basic.password}`)},`);
  if (p.hasBody) opts.push(`  CURLOPT_POSTFIELDS => ${phpQuote(p.body)},`);
  // libcurl leaves out a header written with nothing after its colon; "Name;" sends it empty.
  opts.push('  CURLOPT_HTTPHEADER => array(', ...p.headers.map(([k, v]) => `    ${phpQuote(v.trim() === '' ? `${k};` : `${k}: ${v}`)},`), '  ),');
  return [
    '<?php',
    '',
    '$curl = curl_init();',
    '',
    'curl_setopt_array($curl, array(',
    ...opts,
    '));',
    '',
    '$response = curl_exec($curl);',
    '$err = curl_error($curl);',
    '',
    'curl_close($curl);',
    '',
    'if ($err) {',
    '  echo "cURL Error #: " . $err;',
    '} else {',
    '  echo $response;',
    '}',
  ].join('\n');
}

function phpGuzzle(p: Parts): string {
  const options: Obj = { headers: headerObject(p) };
  if (p.basic) options.auth = [p.basic.username, p.basic.password];
  let json: string | undefined;
  if (p.hasBody) {
    const parsed = parsedJsonBody(p.body);
    if (parsed.ok) json = JSON.stringify(parsed.value, null, 2);
    else options.body = p.body;
  }
  // The options stay JSON text that PHP reads back (a JSON object is no PHP literal). The
  // JSON body is read apart, as objects, so that an empty object is sent as {} and not [].
  const lines = ['<?php', "require 'vendor/autoload.php';", '', 'use GuzzleHttp\\Client;', '', '$client = new Client();', '', `$options = json_decode(${phpQuote(JSON.stringify(options, null, 2))}, true);`];
  if (json !== undefined) lines.push(`$options['json'] = json_decode(${phpQuote(json)});`);
  lines.push('', `$response = $client->request(${phpQuote(p.method)}, ${phpQuote(p.url)}, $options);`, '', 'echo $response->getStatusCode() . "\\n";', 'echo $response->getBody();');
  return lines.join('\n');
}

function java(p: Parts): string {
  const publisher = p.hasBody ? `HttpRequest.BodyPublishers.ofString(${jsonQuote(p.body)})` : 'HttpRequest.BodyPublishers.noBody()';
  const lines = [
    'import java.net.URI;',
    'import java.net.http.HttpClient;',
    'import java.net.http.HttpRequest;',
    'import java.net.http.HttpResponse;',
    '',
    'public class Main {',
    '    public static void main(String[] args) throws Exception {',
    '        HttpClient client = HttpClient.newHttpClient();',
    '',
    '        HttpRequest request = HttpRequest.newBuilder()',
    `            .uri(URI.create(${jsonQuote(p.url)}))`,
    `            .method(${jsonQuote(p.method)}, ${publisher})`,
    ...p.headers.map(([k, v]) => `            .header(${jsonQuote(k)}, ${jsonQuote(v)})`),
  ];
  if (p.basic) {
    const cred = jsonQuote(`${p.basic.username}:${p.basic.password}`);
    lines.push(`            .header("Authorization", "Basic " + java.util.Base64.getEncoder().encodeToString(${cred}.getBytes(java.nio.charset.StandardCharsets.UTF_8)))`);
  }
  lines.push(
    '            .build();',
    '',
    '        HttpResponse<String> response = client.send(request, HttpResponse.BodyHandlers.ofString());',
    '',
    '        System.out.println("Status: " + response.statusCode());',
    '        System.out.println("Response: " + response.body());',
    '    }',
    '}',
  );
  return lines.join('\n');
}

function csharp(p: Parts): string {
  const lines = [
    'using System;',
    'using System.Net.Http;',
    'using System.Text;',
    'using System.Threading.Tasks;',
    '',
    'class Program',
    '{',
    '    static async Task Main()',
    '    {',
    '        using var client = new HttpClient();',
    `        var request = new HttpRequestMessage(new HttpMethod(${jsonQuote(p.method)}), ${jsonQuote(p.url)});`,
  ];
  for (const [k, v] of p.headers) {
    if (k.toLowerCase() === 'content-type') continue;
    lines.push(`        request.Headers.TryAddWithoutValidation(${jsonQuote(k)}, ${jsonQuote(v)});`);
  }
  if (p.basic) {
    lines.push(
      `        var base64Auth = Convert.ToBase64String(Encoding.UTF8.GetBytes(${jsonQuote(`${p.basic.username}:${p.basic.password}`)}));`,
      '        request.Headers.Authorization = new System.Net.Http.Headers.AuthenticationHeaderValue("Basic", base64Auth);',
    );
  }
  if (p.hasBody) {
    // The content type is the content's own header here: the request's, or none, as Send sends it.
    const type = p.headers.find(([k]) => sameName(k, 'content-type'))?.[1];
    lines.push(
      `        request.Content = new StringContent(${jsonQuote(p.body)}, Encoding.UTF8);`,
      `        request.Content.Headers.ContentType = ${type === undefined ? 'null' : `System.Net.Http.Headers.MediaTypeHeaderValue.Parse(${jsonQuote(type)})`};`,
    );
  }
  lines.push(
    '',
    '        var response = await client.SendAsync(request);',
    '        var body = await response.Content.ReadAsStringAsync();',
    '',
    '        Console.WriteLine($"Status: {(int)response.StatusCode} {response.StatusCode}");',
    '        Console.WriteLine(body);',
    '    }',
    '}',
  );
  return lines.join('\n');
}

function swift(p: Parts): string {
  const entries = p.headers.map(([k, v]) => `    ${swiftQuote(k)}: ${swiftQuote(v)}`);
  const headers = entries.length ? `[\n${entries.join(',\n')}\n]` : '[:]';
  const out = [
    'import Foundation',
    '',
    `guard let url = URL(string: ${swiftQuote(p.url)}) else {`,
    '    print("Invalid URL")',
    '    exit(1)',
    '}',
    '',
    'var request = URLRequest(url: url)',
    `request.httpMethod = ${swiftQuote(p.method)}`,
    '',
    `var headers: [String: String] = ${headers}`,
  ];
  if (p.basic) {
    out.push(`let credentials = ${swiftQuote(`${p.basic.username}:${p.basic.password}`)}`, 'headers["Authorization"] = "Basic " + Data(credentials.utf8).base64EncodedString()');
  }
  out.push('for (key, value) in headers {', '    request.addValue(value, forHTTPHeaderField: key)', '}');
  if (p.hasBody) out.push('', 'request.httpBody = """', tripleQuotedBody(p.body, '"', ''), '""".data(using: .utf8)');
  out.push(
    '',
    'let task = URLSession.shared.dataTask(with: request) { data, response, error in',
    '    if let error = error {',
    '        print("Error: \\(error)")',
    '        return',
    '    }',
    '    if let data = data {',
    '        print(String(data: data, encoding: .utf8) ?? "")',
    '    }',
    '}',
    '',
    'task.resume()',
  );
  return out.join('\n');
}

// Targets that build a form or a file body with their own library.
const BUILDS_FORMS = new Set<CodeTargetId>(['curl', 'javascript', 'python']);

const renderers: Record<CodeTargetId, (p: Parts) => string> = {
  curl,
  javascript,
  'nodejs-axios': axios,
  python,
  go,
  dart,
  swift,
  'php-curl': phpCurl,
  'php-guzzle': phpGuzzle,
  java,
  csharp,
};

/** The request as code for one target; an unknown target gives the curl command. */
export function generateCodeSnippet(request: CodeRequest, target: string): string {
  const id: CodeTargetId = Object.prototype.hasOwnProperty.call(renderers, target) ? (target as CodeTargetId) : 'curl';
  const parts = partsOf(request);
  return renderers[id](BUILDS_FORMS.has(id) ? parts : asTextBody(parts));
}

// ---------------------------------------------------------------------------
// Variables

const VARIABLE = /\{\{([A-Za-z0-9_.-]+)\}\}/g;
const has = (vars: Record<string, string>, name: string) => Object.prototype.hasOwnProperty.call(vars, name);

function substitute(text: string, vars: Record<string, string>): string {
  const replaced = text.replace(VARIABLE, (whole, name: string) => (has(vars, name) ? vars[name] : whole));
  return resolveDynamicVariables(replaced);
}

/** Every text of the request that code is made from, passed through `f` (inside JSON objects, their values). */
function mapRequestText<T extends CodeRequest>(request: T, f: (s: string) => string): T {
  const inside = (text: string | undefined, names = false): string | undefined => {
    const obj = parseJson(text ?? '');
    if (!isObject(obj)) return text;
    const out: Obj = {};
    for (const [k, v] of Object.entries(obj)) {
      Object.defineProperty(out, names ? f(k) : k, { value: typeof v === 'string' ? f(v) : v, enumerable: true, writable: true, configurable: true });
    }
    return JSON.stringify(out);
  };
  return {
    ...request,
    url: f(asText(request.url)),
    headers: inside(request.headers),
    ...(request.params !== undefined ? { params: inside(request.params, true) } : {}),
    auth: inside(request.auth),
    body: f(asText(request.body)),
  };
}

/**
 * The request with {{name}} variables and {{$name}} generated values replaced. Header and
 * auth values are replaced inside the parsed objects, so a value holding a quote stays data.
 */
export function resolveRequestVariables<T extends CodeRequest>(request: T, vars: Record<string, string>): T {
  return mapRequestText(request, (s) => substitute(s, vars));
}

/** How the shown code writes a secret value. */
export const SNIPPET_SECRET_MASK = '••••••';

export interface SnippetVariables {
  values: Record<string, string>;
  /** Names whose values are secret. */
  secrets: Set<string>;
}

export interface ResolvedSnippet {
  /** The code to copy: every value as it is. */
  code: string;
  /** The code to show: secret values masked. */
  shown: string;
  /** Whether the code holds a secret value. */
  hasSecret: boolean;
}

/**
 * Code for a request with its variables resolved, once for copying and once for showing with
 * secrets masked; generated values are drawn once, so both hold the same ones. Without
 * variables the request is rendered as it stands.
 */
export function resolvedSnippet(request: CodeRequest, target: string, vars?: SnippetVariables): ResolvedSnippet {
  if (!vars) {
    const code = generateCodeSnippet(request, target);
    return { code, shown: code, hasSecret: false };
  }
  const names = [...vars.secrets].filter((n) => has(vars.values, n));
  // A secret goes in as a mark that no text holds, and becomes its value or the mask last.
  const mark = (i: number) => `\u0001${i}\u0001`;
  const marked = mapRequestText(request, (s) =>
    resolveDynamicVariables(s.replace(VARIABLE, (whole, name: string) => (names.includes(name) ? mark(names.indexOf(name)) : has(vars.values, name) ? vars.values[name] : whole))),
  );
  const fill = (masked: boolean) => mapRequestText(marked, (s) => s.replace(/\u0001(\d+)\u0001/g, (_w, i: string) => (masked ? SNIPPET_SECRET_MASK : vars.values[names[Number(i)]])));
  const code = generateCodeSnippet(fill(false), target);
  const shown = generateCodeSnippet(fill(true), target);
  return { code, shown, hasSecret: code !== shown };
}
