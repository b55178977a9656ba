// How query and path text reads, the same whichever way a file goes.

/**
 * What a piece of a URL's query stands for, read as the engine reads it back ("+" is a blank);
 * undefined for a bad escape or bytes that are no UTF-8, which only the text itself can carry.
 */
export function queryTextValue(s: string): string | undefined {
  try {
    return decodeURIComponent(s.replace(/\+/g, ' '));
  } catch {
    return undefined;
  }
}

// Variable references stay as written: they are replaced before anything is encoded.
const REFERENCE = /\{\{.*?\}\}/g;

/** The text with `encode` applied between its variable references, which stay as written. */
export function encodedAroundReferences(text: string, encode: (t: string) => string): string {
  let out = '';
  let at = 0;
  for (const m of text.matchAll(REFERENCE)) {
    out += encode(text.slice(at, m.index)) + m[0];
    at = m.index + m[0].length;
  }
  return out + encode(text.slice(at));
}
