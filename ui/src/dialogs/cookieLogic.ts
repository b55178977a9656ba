import type { StoredCookie } from '../api/types';

/** A cookie's fields, read from the lower-case keys or their capitalised twins. */
export interface CookieFields {
  name: string;
  value: string;
  domain: string;
  path: string;
  secure: boolean;
  httpOnly: boolean;
}

const text = (lower: unknown, upper: unknown) => (typeof lower === 'string' ? lower : typeof upper === 'string' ? upper : '');
const flag = (lower: unknown, upper: unknown) => (lower !== undefined && lower !== null ? Boolean(lower) : Boolean(upper));

export function cookieFields(c: StoredCookie | Record<string, unknown>): CookieFields {
  const r = c as Record<string, unknown>;
  return {
    name: text(r.name, r.Name),
    value: text(r.value, r.Value),
    domain: text(r.domain, r.Domain),
    path: text(r.path, r.Path),
    secure: flag(r.secure, r.Secure),
    httpOnly: flag(r.http_only, r.HttpOnly),
  };
}

const ZERO_TIME = '0001-01-01T00:00:00Z';

/**
 * The expiry an edit keeps: the listed `expires` (or `Expires`) as the engine wrote it; none
 * when the cookie has none (the zero time stands for that).
 */
export function keptExpiry(c: StoredCookie | Record<string, unknown>): string | undefined {
  const r = c as Record<string, unknown>;
  const t = text(r.expires, r.Expires);
  return t === '' || t === ZERO_TIME ? undefined : t;
}

/** What the add-domain form keeps of a typed text: lower case, no scheme, nothing from the first "/". */
export function normaliseDomain(input: string): string {
  let d = input.trim().toLowerCase();
  if (d.startsWith('http://')) d = d.slice(7);
  else if (d.startsWith('https://')) d = d.slice(8);
  const slash = d.indexOf('/');
  return slash >= 0 ? d.slice(0, slash) : d;
}

/**
 * Whether "Clear Domain" may be sent for a domain. The engine reads a delete without
 * domain and name as "clear the whole jar", so a blank or dots-only domain must never go.
 */
export function isClearableDomain(domain: string): boolean {
  const d = normaliseDomain(domain);
  return d !== '' && !/^\.+$/.test(d);
}

/** The domains the left pane lists for a search text: by domain, or by a cookie's name or value. */
export function listedDomains(domains: string[], cookies: Record<string, StoredCookie[]>, search: string): string[] {
  const q = search.toLowerCase();
  if (q === '') return domains;
  return domains.filter((d) => {
    if (d.toLowerCase().includes(q)) return true;
    return (cookies[d] ?? []).some((c) => {
      const f = cookieFields(c);
      return f.name.toLowerCase().includes(q) || f.value.toLowerCase().includes(q);
    });
  });
}

/** The domain list after adding one: kept sorted, no duplicates. */
export function withDomain(domains: string[], domain: string): string[] {
  return domains.includes(domain) ? domains : [...domains, domain].sort();
}

/** After a load: the selection stays when listed (or when nothing is listed), else the first domain. */
export function keepSelection(list: string[], selected: string | null): string | null {
  if (list.length === 0) return selected;
  return selected !== null && list.includes(selected) ? selected : list[0];
}
