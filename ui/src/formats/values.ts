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

/** Names already taken get " (1)", " (2)", … : the first free one wins. */
export function freeName(wanted: string, taken: Iterable<string>): string {
  const names = new Set(taken);
  if (!names.has(wanted)) return wanted;
  for (let n = 1; ; n++) {
    const candidate = `${wanted} (${n})`;
    if (!names.has(candidate)) return candidate;
  }
}
