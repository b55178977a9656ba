// A small Markdown subset for collection documentation. Parsing yields plain data that the
// view turns into elements; nothing here produces markup, so content is never read as HTML.

export type Inline =
  | { t: 'text'; v: string }
  | { t: 'code'; v: string }
  | { t: 'bold'; c: Inline[] }
  | { t: 'italic'; c: Inline[] }
  | { t: 'strike'; c: Inline[] }
  | { t: 'link'; text: string; href: string };

export type QuoteKind = 'note' | 'tip' | 'warning' | 'plain';

export type Block =
  | { t: 'code'; lang: string; code: string }
  | { t: 'heading'; level: 1 | 2 | 3 | 4 | 5 | 6; c: Inline[] }
  | { t: 'rule' }
  | { t: 'quote'; kind: QuoteKind; lines: Inline[][] }
  | { t: 'table'; header: Inline[][]; rows: Inline[][][] }
  | { t: 'ul'; items: Inline[][] }
  | { t: 'ol'; items: Inline[][] }
  | { t: 'p'; c: Inline[] };

const FENCE = '```';
const BULLET = /^\s*[-*]\s+/;
const NUMBERED = /^\s*\d+\.\s+/;
const isTableLine = (trimmed: string) => trimmed.length >= 2 && trimmed.startsWith('|') && trimmed.endsWith('|');
// A lone "|" both begins and ends with a bar.
const isTableRow = (trimmed: string) => trimmed === '|' || isTableLine(trimmed);

function cells(trimmed: string): Inline[][] {
  const inner = trimmed.length >= 2 ? trimmed.slice(1, -1) : '';
  return inner.split('|').map((c) => parseInline(c.trim()));
}

const QUOTE_MARKERS: [string, QuoteKind][] = [
  ['[!NOTE]', 'note'],
  ['[!TIP]', 'tip'],
  ['[!WARNING]', 'warning'],
  ['[!CAUTION]', 'warning'],
];

/** Only these targets become links; anything else (javascript:, data:, relative) is text. */
export function safeLinkTarget(target: string): string | null {
  const t = target.replace(/^\s+/, '');
  const lower = t.toLowerCase();
  return lower.startsWith('http:') || lower.startsWith('https:') || lower.startsWith('mailto:') ? t : null;
}

export function parseBlocks(content: string): Block[] {
  const lines = content.split('\n');
  const out: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    const trimmed = line.trim();

    if (trimmed.startsWith(FENCE)) {
      const lang = trimmed.slice(3).trim();
      const code: string[] = [];
      i++;
      while (i < lines.length && !lines[i].trim().startsWith(FENCE)) code.push(lines[i++]);
      i++; // the closing fence, or past the end
      out.push({ t: 'code', lang, code: code.join('\n') });
      continue;
    }

    if (trimmed.startsWith('#')) {
      let n = 0;
      while (n < trimmed.length && trimmed[n] === '#') n++;
      const level = Math.min(n, 6);
      const text = trimmed.slice(level).trim();
      if (text !== '') {
        out.push({ t: 'heading', level: level as 1 | 2 | 3 | 4 | 5 | 6, c: parseInline(text) });
        i++;
        continue;
      }
    }

    if (trimmed === '---' || trimmed === '***') {
      out.push({ t: 'rule' });
      i++;
      continue;
    }

    if (trimmed.startsWith('>')) {
      const parts: string[] = [];
      while (i < lines.length && lines[i].trim().startsWith('>')) {
        parts.push(lines[i].trim().slice(1).replace(/^\s/, ''));
        i++;
      }
      let text = parts.join('\n');
      let kind: QuoteKind = 'plain';
      for (const [marker, k] of QUOTE_MARKERS) {
        if (text.startsWith(marker)) {
          kind = k;
          text = text.slice(marker.length).trim();
          break;
        }
      }
      out.push({ t: 'quote', kind, lines: text.split('\n').map((l) => parseInline(l)) });
      continue;
    }

    if (isTableRow(trimmed)) {
      const rows: string[] = [];
      let j = i;
      while (j < lines.length && isTableRow(lines[j].trim())) rows.push(lines[j++].trim());
      if (rows.length >= 2) {
        out.push({ t: 'table', header: cells(rows[0]), rows: rows.slice(2).map(cells) });
        i = j;
      } else {
        out.push({ t: 'p', c: parseInline(trimmed) });
        i++;
      }
      continue;
    }

    if (BULLET.test(line) || NUMBERED.test(line)) {
      const marker = BULLET.test(line) ? BULLET : NUMBERED;
      const items: Inline[][] = [];
      while (i < lines.length && marker.test(lines[i])) items.push(parseInline(lines[i++].replace(marker, '')));
      out.push(marker === BULLET ? { t: 'ul', items } : { t: 'ol', items });
      continue;
    }

    if (trimmed !== '') out.push({ t: 'p', c: parseInline(trimmed) });
    i++;
  }
  return out;
}

const SPECIAL = new Set(['`', '*', '_', '~', '[']);

/** The shortest non-empty text between `mark` at `at` and the next `mark`, or null. */
function delimited(s: string, at: number, mark: string): { inner: string; end: number } | null {
  const from = at + mark.length;
  const close = s.indexOf(mark, from + 1);
  if (close < 0) return null;
  return { inner: s.slice(from, close), end: close + mark.length };
}

export function parseInline(s: string): Inline[] {
  const out: Inline[] = [];
  const pushText = (v: string) => {
    const last = out[out.length - 1];
    if (last && last.t === 'text') last.v += v;
    else out.push({ t: 'text', v });
  };
  let i = 0;
  while (i < s.length) {
    const ch = s[i];
    if (ch === '`') {
      const close = s.indexOf('`', i + 1);
      if (close > i + 1) {
        out.push({ t: 'code', v: s.slice(i + 1, close) });
        i = close + 1;
        continue;
      }
    }
    if (ch === '*' || ch === '_') {
      const pair = ch + ch;
      if (s.startsWith(pair, i)) {
        const d = delimited(s, i, pair);
        if (d) {
          out.push({ t: 'bold', c: parseInline(d.inner) });
          i = d.end;
          continue;
        }
      }
      const d = delimited(s, i, ch);
      if (d) {
        out.push({ t: 'italic', c: parseInline(d.inner) });
        i = d.end;
        continue;
      }
    }
    if (ch === '~' && s.startsWith('~~', i)) {
      const d = delimited(s, i, '~~');
      if (d) {
        out.push({ t: 'strike', c: parseInline(d.inner) });
        i = d.end;
        continue;
      }
    }
    if (ch === '[') {
      const m = /^\[([^\]]*)\]\(([^)]*)\)/.exec(s.slice(i));
      if (m) {
        const href = safeLinkTarget(m[2]);
        if (href !== null) out.push({ t: 'link', text: m[1], href });
        else pushText(m[1]);
        i += m[0].length;
        continue;
      }
    }
    if (SPECIAL.has(ch)) {
      pushText(ch);
      i++;
      continue;
    }
    let j = i;
    while (j < s.length && !SPECIAL.has(s[j])) j++;
    pushText(s.slice(i, j));
    i = j;
  }
  return out;
}
