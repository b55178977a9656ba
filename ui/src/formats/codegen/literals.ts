// String literals, one family per language: every value is written as a literal that the
// value itself cannot close, so pasted code never runs a value.
import type { Obj } from '../values';

const hex2 = (c: number) => c.toString(16).padStart(2, '0');

/** POSIX shell, inside double quotes: only \, ", $ and ` are special there. */
export const shellQuote = (s: string) => `"${s.replace(/[\\"$`]/g, (c) => `\\${c}`)}"`;

/** A JSON string: a valid string literal of JavaScript, Python, Java and C# too. */
export const jsonQuote = (s: string) => JSON.stringify(s);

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
export const dartQuote = (s: string) => cLikeQuote(s, { quote: "'", alsoEscape: '$', control: (c) => `\\x${hex2(c)}`, lone: '\\u{fffd}' });

/** Go interpreted string literal. */
export const goQuote = (s: string) => cLikeQuote(s, { quote: '"', control: (c) => `\\x${hex2(c)}`, lone: '\\ufffd', bom: '\\ufeff' });

/** Swift string literal: \( would interpolate, so every \ is escaped. */
export const swiftQuote = (s: string) => cLikeQuote(s, { quote: '"', control: (c) => `\\u{${c.toString(16)}}`, lone: '\\u{fffd}' });

/** Text for the inside of a triple-quoted block whose quote character is `q`. */
export function tripleQuotedBody(s: string, q: string, extra: string): string {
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
export function dataLiteral(v: unknown, indent: number, level: number, lit: { quote: (s: string) => string; t: string; f: string; nil: string }): string {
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
