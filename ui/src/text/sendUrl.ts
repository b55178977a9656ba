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

// Bytes the engine sends as they are in a path and in a query; it percent-encodes every other
// byte (UTF-8) when it writes the request line. "%" stays: an escape the user wrote is kept.
const PATH_BYTE = /[A-Za-z0-9\-_.~$&+,/:;=@!'()*[\]%]/;
const QUERY_BYTE = /[!$-;=?-[\]_a-z~]/;
const REFERENCE = /(\{\{[^{}]*\}\})/;
// A control character makes the engine refuse the URL, so such a URL is left as it is.
const CONTROL = /[\u0000-\u001f\u007f]/;

function escapeBytes(text: string, ok: RegExp): string {
  // A {{variable}} is the engine's to fill in before it encodes.
  return text
    .split(REFERENCE)
    .map((piece, i) => {
      if (i % 2 === 1) return piece;
      let out = '';
      for (const ch of piece) {
        if (ok.test(ch)) out += ch;
        else for (const b of new TextEncoder().encode(ch)) out += `%${b.toString(16).toUpperCase().padStart(2, '0')}`;
      }
      return out;
    })
    .join('');
}

/**
 * The URL as the engine writes it into the request: path and query percent-encoded where they
 * hold bytes a request line cannot carry (a blank becomes "%20"), no fragment, the scheme and
 * the host as written.
 */
export function wireUrl(url: string): string {
  if (CONTROL.test(url)) return url;
  const hash = url.indexOf('#');
  const noHash = hash < 0 ? url : url.slice(0, hash);
  const q = noHash.indexOf('?');
  const beforeQuery = q < 0 ? noHash : noHash.slice(0, q);
  const authority = /^([A-Za-z][A-Za-z0-9+.-]*:)?\/\/[^/]*|^\{\{[^{}]*\}\}[^/]*/.exec(beforeQuery)?.[0] ?? '';
  const path = escapeBytes(beforeQuery.slice(authority.length), PATH_BYTE);
  return `${authority}${path}${q < 0 ? '' : `?${escapeBytes(noHash.slice(q + 1), QUERY_BYTE)}`}`;
}
