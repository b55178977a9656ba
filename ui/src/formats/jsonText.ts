// JSON read and re-indented as text: numbers, strings and repeated keys stay exactly as the
// answer wrote them (JSON.parse would round big numbers, drop "1.10"'s zero and keep one key).

const WS = (c: number) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;
const DIGIT = (c: number) => c >= 0x30 && c <= 0x39;
const HEX = (c: number) => DIGIT(c) || (c >= 0x41 && c <= 0x46) || (c >= 0x61 && c <= 0x66);

/** The end of the string token that starts at i (a '"'), or -1 when it is not a valid string. */
function stringEnd(t: string, i: number): number {
  const n = t.length;
  for (let j = i + 1; j < n; j++) {
    const c = t.charCodeAt(j);
    if (c === 0x22) return j + 1;
    if (c < 0x20) return -1;
    if (c === 0x5c) {
      const e = t.charCodeAt(++j);
      if (e === 0x75) {
        if (!(HEX(t.charCodeAt(j + 1)) && HEX(t.charCodeAt(j + 2)) && HEX(t.charCodeAt(j + 3)) && HEX(t.charCodeAt(j + 4)))) return -1;
        j += 4;
      } else if (!(e === 0x22 || e === 0x5c || e === 0x2f || e === 0x62 || e === 0x66 || e === 0x6e || e === 0x72 || e === 0x74)) return -1;
    }
  }
  return -1;
}

/** The end of the number token that starts at i, or -1. */
function numberEnd(t: string, i: number): number {
  let j = i;
  if (t.charCodeAt(j) === 0x2d) j++;
  if (t.charCodeAt(j) === 0x30) j++;
  else if (DIGIT(t.charCodeAt(j))) while (DIGIT(t.charCodeAt(j))) j++;
  else return -1;
  if (t.charCodeAt(j) === 0x2e) {
    j++;
    if (!DIGIT(t.charCodeAt(j))) return -1;
    while (DIGIT(t.charCodeAt(j))) j++;
  }
  const e = t.charCodeAt(j);
  if (e === 0x65 || e === 0x45) {
    j++;
    const s = t.charCodeAt(j);
    if (s === 0x2b || s === 0x2d) j++;
    if (!DIGIT(t.charCodeAt(j))) return -1;
    while (DIGIT(t.charCodeAt(j))) j++;
  }
  return j;
}

function literalEnd(t: string, i: number): number {
  for (const word of ['true', 'false', 'null']) if (t.startsWith(word, i)) return i + word.length;
  return -1;
}

/** Kind of the value whose first character is c. */
export type JsonKind = 'object' | 'array' | 'string' | 'number' | 'literal';

/** What a walk reports for each token; a walk stops early when a hook returns false. */
interface Hooks {
  /** A scalar token [start, end) of the given kind. */
  scalar(start: number, end: number, kind: JsonKind): void;
  /** An object key token [start, end). */
  key(start: number, end: number): void;
  open(start: number, isObject: boolean): void;
  close(end: number, isObject: boolean, count: number): void;
}

/** Walks one JSON value over the whole text (white space around allowed); false when it is not JSON. */
function walk(t: string, h: Hooks): boolean {
  const n = t.length;
  // Each open container: whether it is an object, and how many members it has so far.
  const objs: boolean[] = [];
  const counts: number[] = [];
  let i = 0;
  const skip = () => {
    while (i < n && WS(t.charCodeAt(i))) i++;
  };
  // A member's key and its colon at i; false when they are not there.
  const keyAndColon = (): boolean => {
    if (t.charCodeAt(i) !== 0x22) return false;
    const k = stringEnd(t, i);
    if (k < 0) return false;
    h.key(i, k);
    i = k;
    skip();
    if (t.charCodeAt(i) !== 0x3a) return false;
    i++;
    return true;
  };
  for (;;) {
    // A value is expected at i.
    skip();
    const c = t.charCodeAt(i);
    let end: number;
    if (c === 0x7b || c === 0x5b) {
      const isObject = c === 0x7b;
      h.open(i, isObject);
      i++;
      skip();
      const closer = isObject ? 0x7d : 0x5d;
      if (t.charCodeAt(i) === closer) {
        i++;
        h.close(i, isObject, 0);
      } else {
        objs.push(isObject);
        counts.push(1);
        if (isObject && !keyAndColon()) return false;
        continue;
      }
    } else {
      if (c === 0x22) end = stringEnd(t, i);
      else if (c === 0x2d || DIGIT(c)) end = numberEnd(t, i);
      else end = literalEnd(t, i);
      if (end < 0) return false;
      h.scalar(i, end, c === 0x22 ? 'string' : c === 0x2d || DIGIT(c) ? 'number' : 'literal');
      i = end;
    }
    // After a value: a separator, a closer, or the end of the text.
    for (;;) {
      skip();
      const depth = objs.length;
      if (depth === 0) return i === n;
      const d = t.charCodeAt(i);
      const isObject = objs[depth - 1];
      if (d === 0x2c) {
        i++;
        counts[depth - 1]++;
        if (isObject) {
          skip();
          if (!keyAndColon()) return false;
        }
        break;
      }
      if (d === (isObject ? 0x7d : 0x5d)) {
        i++;
        objs.pop();
        h.close(i, isObject, counts.pop()!);
        continue;
      }
      return false;
    }
  }
}

/**
 * The text re-indented (indent 2 gives the layout of JSON.stringify(v, null, 2); 0 gives compact
 * JSON) with every token as written; undefined when the text is not one JSON value.
 */
export function reindentJson(text: string, indent = 2): string | undefined {
  return reindentPart(text, indent, Infinity)?.text;
}

/**
 * The first `lines` lines of the re-indented text, checked only as far as they reach (`whole`
 * says whether the text ended there); undefined when that part is not JSON. Shows the start of a
 * big answer before all of it is formatted.
 */
export function reindentJsonStart(text: string, lines: number, indent = 2): { text: string; whole: boolean } | undefined {
  return reindentPart(text, indent, lines);
}

function reindentPart(text: string, indent: number, maxLines: number): { text: string; whole: boolean } | undefined {
  // One loop without callbacks: this formats answers of many megabytes.
  const t = text;
  const n = t.length;
  const pads: string[] = [];
  const pad = (d: number) => pads[d] ?? (pads[d] = indent > 0 ? '\n' + ' '.repeat(d * indent) : '');
  const colon = indent > 0 ? ': ' : ':';
  const objs: boolean[] = [];
  let out = '';
  let lines = 1;
  let i = 0;
  // A member's key and colon at i; false when they are not there.
  const key = (): boolean => {
    while (i < n && WS(t.charCodeAt(i))) i++;
    if (t.charCodeAt(i) !== 0x22) return false;
    const k = stringEnd(t, i);
    if (k < 0) return false;
    out += t.slice(i, k) + colon;
    i = k;
    while (i < n && WS(t.charCodeAt(i))) i++;
    if (t.charCodeAt(i) !== 0x3a) return false;
    i++;
    return true;
  };
  for (;;) {
    if (lines > maxLines) return { text: out.slice(0, out.lastIndexOf('\n')), whole: false };
    // A value is expected at i.
    while (i < n && WS(t.charCodeAt(i))) i++;
    const c = t.charCodeAt(i);
    if (c === 0x7b || c === 0x5b) {
      const isObject = c === 0x7b;
      i++;
      while (i < n && WS(t.charCodeAt(i))) i++;
      if (t.charCodeAt(i) === (isObject ? 0x7d : 0x5d)) {
        i++;
        out += isObject ? '{}' : '[]';
      } else {
        objs.push(isObject);
        out += (isObject ? '{' : '[') + pad(objs.length);
        lines++;
        if (isObject && !key()) return undefined;
        continue;
      }
    } else {
      const end = c === 0x22 ? stringEnd(t, i) : c === 0x2d || DIGIT(c) ? numberEnd(t, i) : literalEnd(t, i);
      if (end < 0) return undefined;
      out += t.slice(i, end);
      i = end;
    }
    // After a value: a separator, a closer, or the end of the text.
    for (;;) {
      while (i < n && WS(t.charCodeAt(i))) i++;
      const depth = objs.length;
      if (depth === 0) return i === n ? { text: out, whole: true } : undefined;
      const d = t.charCodeAt(i);
      const isObject = objs[depth - 1];
      if (d === 0x2c) {
        i++;
        out += ',' + pad(depth);
        lines++;
        if (isObject && !key()) return undefined;
        break;
      }
      if (d === (isObject ? 0x7d : 0x5d)) {
        i++;
        objs.pop();
        out += pad(objs.length) + (isObject ? '}' : ']');
        lines++;
        continue;
      }
      return undefined;
    }
  }
}

/** Whether the text is one JSON value. */
export function isJsonText(text: string): boolean {
  const none = () => {};
  return walk(text, { scalar: none, key: none, open: none, close: none });
}

/** One value found in a JSON text: its kind and its text as written. */
export interface JsonSpan {
  kind: JsonKind;
  text: string;
}

/** A dotted path (data.items[0].id) as its steps. */
export function pathSteps(path: string): string[] {
  let p = path.trim().replace(/\[(\w+)\]/g, '.$1');
  if (p.startsWith('.')) p = p.slice(1);
  return p.split('.');
}

/**
 * The value at the path's steps inside a JSON text, as written; of repeated keys the last one
 * counts (as when the text is parsed). 'invalid' when the text is not JSON, undefined when the
 * path finds nothing (a step into a scalar, a missing key or index).
 */
export function readJsonText(text: string, steps: string[]): JsonSpan | undefined | 'invalid' {
  const n = steps.length;
  // The path depth of each open container: how many steps lead to it, or -1 off the path.
  const onPath: number[] = [];
  // Found value inside the container at each path depth (last matching member wins).
  const found: (JsonSpan | undefined)[] = [];
  const starts: number[] = [];
  // The path depth the next value would have, or -1; the root has depth 0.
  let next = -1;
  let rootPending = true;
  // Elements seen so far in each open container.
  const index: number[] = [];
  const kindOf = (c: number): JsonKind =>
    c === 0x22 ? 'string' : c === 0x7b ? 'object' : c === 0x5b ? 'array' : c === 0x2d || DIGIT(c) ? 'number' : 'literal';
  // Depth that the value about to start has, given its container.
  const depthOfValue = (): number => {
    if (rootPending) {
      rootPending = false;
      return 0;
    }
    return next;
  };
  const settle = (d: number, span: JsonSpan | undefined) => {
    // A value at path depth d ended: it is the answer at depth n, and its container's result.
    if (d < 0) return;
    const r = d === n ? span : found[d];
    found[Math.max(d - 1, 0)] = r;
  };
  const ok = walk(text, {
    scalar(s, e) {
      const d = depthOfValue();
      if (d >= 0) {
        if (d < n) found[d] = undefined;
        settle(d, { kind: kindOf(text.charCodeAt(s)), text: text.slice(s, e) });
      }
      afterValue();
    },
    key(s, e) {
      const cd = onPath[onPath.length - 1];
      if (cd < 0 || cd >= n) {
        next = -1;
        return;
      }
      const raw = text.slice(s, e);
      const name = raw.indexOf('\\') < 0 ? raw.slice(1, -1) : (JSON.parse(raw) as string);
      next = name === steps[cd] ? cd + 1 : -1;
    },
    open(s, isObject) {
      const d = depthOfValue();
      onPath.push(d);
      starts.push(s);
      index.push(0);
      if (d >= 0 && d < n) found[d] = undefined;
      if (!isObject) next = d >= 0 && d < n && steps[d] === '0' ? d + 1 : -1;
      else next = -1;
    },
    close(e, isObject, count) {
      const d = onPath.pop()!;
      const s = starts.pop()!;
      index.pop();
      if (d >= 0) {
        if (!isObject && d < n && steps[d] === 'length') {
          found[d] = d + 1 === n ? { kind: 'number', text: String(count) } : undefined;
        }
        settle(d, { kind: isObject ? 'object' : 'array', text: text.slice(s, e) });
      }
      afterValue();
    },
  });
  function afterValue() {
    // The next array element's path depth, when the container is an array on the path.
    const depth = onPath.length;
    if (depth === 0) return;
    const cd = onPath[depth - 1];
    const i = ++index[depth - 1];
    next = cd >= 0 && cd < n && String(i) === steps[cd] ? cd + 1 : -1;
  }
  if (!ok) return 'invalid';
  return found[0];
}

/** A found value in the text form extraction gives: strings decoded, everything else as written (compact). */
export function spanValue(span: JsonSpan): string {
  if (span.kind === 'string') return JSON.parse(span.text) as string;
  if (span.kind === 'object' || span.kind === 'array') return reindentJson(span.text, 0) ?? span.text;
  return span.text;
}

/**
 * Whether the text is one JSON value that a program can hold as data and write back with the
 * same meaning: no object repeats a key, and `numberOk` holds for every number as written.
 */
export function keepsMeaningAsData(text: string, numberOk: (token: string) => boolean): boolean {
  // The keys seen so far in each open container (undefined for an array).
  const keys: (Set<string> | undefined)[] = [];
  let ok = true;
  const walked = walk(text, {
    scalar(s, e, kind) {
      if (kind === 'number' && !numberOk(text.slice(s, e))) ok = false;
    },
    key(s, e) {
      const raw = text.slice(s, e);
      const name = raw.indexOf('\\') < 0 ? raw.slice(1, -1) : (JSON.parse(raw) as string);
      const seen = keys[keys.length - 1]!;
      if (seen.has(name)) ok = false;
      seen.add(name);
    },
    open(_s, isObject) {
      keys.push(isObject ? new Set() : undefined);
    },
    close() {
      keys.pop();
    },
  });
  return walked && ok;
}
