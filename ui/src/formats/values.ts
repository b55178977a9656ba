// Small readers for values that come from files: anything may have any type.

export type Obj = Record<string, unknown>;

/** A plain object (not a list, not null). */
export const isObject = (v: unknown): v is Obj => v !== null && typeof v === 'object' && !Array.isArray(v);

/** A value as text: objects and lists as JSON, null and undefined as empty text. */
export function asText(v: unknown): string {
  if (typeof v === 'string') return v;
  if (v === null || v === undefined) return '';
  if (typeof v === 'object') {
    try {
      return JSON.stringify(v);
    } catch {
      return '';
    }
  }
  return String(v);
}

/** Empty text, or only blanks. */
export const isBlank = (s: string | null | undefined) => !s || s.trim() === '';

/** A value as a list: anything else is an empty one. */
export const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/** A map that keeps every key as data: `__proto__` or `constructor` from a file change nothing. */
export const dataMap = <T = string>(): Record<string, T> => Object.create(null) as Record<string, T>;

/** Parses JSON text; `undefined` when it does not parse. */
export function parseJson(text: unknown): unknown {
  if (typeof text !== 'string') return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** The JSON object held by a text, or `undefined`. */
export function parseJsonObject(text: unknown): Obj | undefined {
  const v = parseJson(text);
  return isObject(v) ? v : undefined;
}

/** The JSON object held by a text, or an empty object. */
export const parseObject = (text: unknown): Obj => parseJsonObject(text) ?? {};

/** Names already taken get " (1)", " (2)", … : the first free one wins. */
export function freeName(wanted: string, taken: Iterable<string>): string {
  const names = new Set(taken);
  if (!names.has(wanted)) return wanted;
  for (let n = 1; ; n++) {
    const candidate = `${wanted} (${n})`;
    if (!names.has(candidate)) return candidate;
  }
}

// A YAML document can repeat a part of itself through aliases, so a few kilobytes of text can
// stand for gigabytes of values. Documents are measured as the importers would walk them.
export const EXPANSION_NODE_LIMIT = 100_000;
export const EXPANSION_CHAR_LIMIT = 10_000_000;
export const EXPANSION_REFUSED =
  'The document repeats parts of itself (YAML aliases) so often that it would expand past 100,000 values or 10 MB; it is not imported';

export interface ExpansionBound {
  nodes: number;
  chars: number;
}

/** The bound for a document read from a text: the limits, or the text's own size when larger. */
export const expansionBoundFor = (text: string): ExpansionBound => ({
  nodes: Math.max(EXPANSION_NODE_LIMIT, text.length),
  chars: Math.max(EXPANSION_CHAR_LIMIT, text.length),
});

/**
 * True when the value, with every shared part counted each time it is reached, holds at most
 * `bound.nodes` values and `bound.chars` characters of text and keys. A part that contains
 * itself is not entered again (the importers skip such loops). Stops as soon as the bound is
 * passed, so the cost is bounded too.
 */
export function withinExpansion(value: unknown, bound: ExpansionBound): boolean {
  let nodes = 0;
  let chars = 0;
  const open = new Set<object>();
  // Entries are values to visit, or the end of a container's children.
  const stack: { v: unknown; leave?: object }[] = [{ v: value }];
  while (stack.length > 0) {
    const top = stack.pop()!;
    if (top.leave) {
      open.delete(top.leave);
      continue;
    }
    const v = top.v;
    if (++nodes > bound.nodes) return false;
    if (typeof v === 'string') chars += v.length;
    else if (v !== null && typeof v === 'object') {
      if (open.has(v)) continue;
      open.add(v);
      stack.push({ v: undefined, leave: v });
      if (Array.isArray(v)) for (let i = v.length - 1; i >= 0; i--) stack.push({ v: v[i] });
      else
        for (const [k, x] of Object.entries(v)) {
          chars += k.length;
          stack.push({ v: x });
        }
    }
    if (chars > bound.chars) return false;
  }
  return true;
}
