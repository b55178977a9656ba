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
export const REFERENCE = /\{\{.*?\}\}/g;
