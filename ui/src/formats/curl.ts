export interface ParsedCurl {
  method: string;
  url: string;
  headers: Record<string, string>;
  body: string;
  bodyType: 'none' | 'json' | 'raw';
  auth: { type: 'none' | 'bearer' | 'basic'; token: string; username: string; password: string };
}

function tokenize(text: string): string[] {
  const tokens: string[] = [];
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (/\s/.test(c)) {
      i++;
    } else if (c === '"' || c === "'") {
      let j = i + 1;
      let out = '';
      while (j < text.length && text[j] !== c) {
        if (text[j] === '\\' && text[j + 1] === c) {
          out += c;
          j += 2;
        } else out += text[j++];
      }
      tokens.push(out);
      i = j + 1;
    } else {
      let j = i;
      while (j < text.length && !/\s/.test(text[j]) && text[j] !== '"' && text[j] !== "'") j++;
      tokens.push(text.slice(i, j));
      i = j;
    }
  }
  return tokens;
}

const DATA_OPTS = new Set(['-d', '--data', '--data-raw', '--data-binary', '--data-urlencode']);

/** Reads a pasted curl command; nothing when it does not begin with "curl". */
export function parseCurl(input: string): ParsedCurl | undefined {
  const text = (input ?? '').trim();
  if (!text.startsWith('curl')) return undefined;
  const tokens = tokenize(text);
  // Header names are data: a name like __proto__ must not reach the map's prototype.
  const out: ParsedCurl = { method: 'GET', url: '', headers: Object.create(null) as Record<string, string>, body: '', bodyType: 'none', auth: { type: 'none', token: '', username: '', password: '' } };
  for (let i = 1; i < tokens.length; i++) {
    const t = tokens[i];
    const hasNext = i + 1 < tokens.length;
    if (t === '-X' || t === '--request') {
      if (hasNext) out.method = tokens[++i].toUpperCase();
    } else if (t === '-H' || t === '--header') {
      if (!hasNext) continue;
      const h = tokens[++i];
      const colon = h.indexOf(':');
      if (colon < 1) continue;
      const name = h.slice(0, colon).trim();
      const value = h.slice(colon + 1).trim();
      out.headers[name] = value;
      if (name.toLowerCase() === 'authorization' && value.toLowerCase().startsWith('bearer ')) {
        out.auth = { ...out.auth, type: 'bearer', token: value.slice(7).trim() };
      }
    } else if (DATA_OPTS.has(t)) {
      if (!hasNext) continue;
      out.body = tokens[++i];
      if (out.method === 'GET') out.method = 'POST';
    } else if (t === '-u' || t === '--user') {
      if (!hasNext) continue;
      const u = tokens[++i];
      const colon = u.indexOf(':');
      out.auth =
        colon >= 1
          ? { ...out.auth, type: 'basic', username: u.slice(0, colon), password: u.slice(colon + 1) }
          : { ...out.auth, type: 'basic', username: u, password: '' };
    } else if (!out.url && !t.startsWith('-') && (t.startsWith('http://') || t.startsWith('https://') || t.startsWith('{{'))) {
      out.url = t;
    }
  }
  if (out.body === '') out.bodyType = 'none';
  else {
    try {
      JSON.parse(out.body);
      out.bodyType = 'json';
    } catch {
      out.bodyType = 'raw';
    }
  }
  return out;
}
