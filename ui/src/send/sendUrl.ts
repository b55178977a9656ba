// The URL a send uses, from the URL as typed: curl, browsers and other clients trim it and take
// http when it names no scheme; the stored text stays as the user wrote it.

const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//;
const VARIABLE = /\{\{([A-Za-z0-9_.-]+)\}\}/g;

/**
 * The URL trimmed, with "http://" in front when it has no scheme ("http:" before "//host").
 * Whether it has one is judged on the text with `variables` put in, as the engine will send it;
 * a path without a host, or a reference that no variable gives, is left for the engine to refuse.
 */
export function urlToSend(url: string, variables: Record<string, string> = {}): string {
  const text = (url ?? '').trim();
  const resolved = text.replace(VARIABLE, (whole, name: string) => (Object.prototype.hasOwnProperty.call(variables, name) ? variables[name] : whole));
  if (resolved === '' || SCHEME.test(resolved) || resolved.startsWith('{{')) return text;
  if (resolved.startsWith('//')) return `http:${text}`;
  if (resolved.startsWith('/')) return text;
  return `http://${text}`;
}
