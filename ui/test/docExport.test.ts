import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { marked } from 'marked';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Collection, SavedRequest } from '../src/api/types';
import { escapeHtml, escapeJsString, exportCollectionHtml, exportCollectionMarkdown, fenceFor, slugify } from '../src/formats/docExport';

const golden = join(dirname(fileURLToPath(import.meta.url)), 'golden');
const DAY = new Date(2026, 2, 5, 12, 0, 0);

describe('escapes and anchors', () => {
  it.each([
    [undefined, ''],
    [null, ''],
    [0, '0'],
    ['a&b<c>"d"\'e\'', 'a&amp;b&lt;c&gt;&quot;d&quot;&#039;e&#039;'],
    ['&lt;', '&amp;lt;'],
  ])('escapeHtml(%j) = %j', (v, out) => {
    expect(escapeHtml(v)).toBe(out);
  });

  it.each([
    [undefined, ''],
    ["it's", "it\\'s"],
    ['a\\b', 'a\\\\b'],
    ["\\'", "\\\\\\'"],
  ])('escapeJsString(%j) = %j', (v, out) => {
    expect(escapeJsString(v)).toBe(out);
  });

  it.each([
    ['GET-Get Users', 'get-get-users'],
    ['  --Hello__World--  ', 'hello-world'],
    ['POST-Créer <un> "été"', 'post-crer-un-t'],
    ['a - b _ c', 'a-b-c'],
    ['!!!', ''],
    ['Tab\there', 'tab-here'],
  ])('slugify(%j) = %j', (v, out) => {
    expect(slugify(v)).toBe(out);
  });

  it.each([
    ['plain', '```'],
    ['a ``` b', '````'],
    ['x\n`````\ny', '``````'],
  ])('fence for %j is %j', (code, fence) => {
    expect(fenceFor(code)).toBe(fence);
  });
});

// A small collection with hostile names, URLs and bodies, a direct subfolder and a request
// in a folder below that one (c3), which only the HTML cards list.
const col: Collection = { id: 'c1', workspace_id: 'w', name: 'Shop <API> & "Co" \'x\'' };
const sub: Collection = { id: 'c2', workspace_id: 'w', parent_id: 'c1', name: 'Orders | <i>' };
const base = { workspace_id: 'w', auth: '{"type":"none"}', pre_request_script: '', test_script: '' };
const example = (name: string, code: number, text: string, body: string) => ({
  id: 'e-' + name,
  request_id: 'r',
  name,
  status_code: code,
  status_text: text,
  response_size_bytes: 0,
  response_time_ms: 1,
  headers: {},
  body,
  created_at: 0,
  original_request: { method: 'GET', url: '', headers: '{}', body: '' },
});
const requests: SavedRequest[] = [
  {
    ...base,
    id: 'r1',
    collection_id: 'c1',
    name: 'Get "Users" <b>it\'s</b>',
    method: 'GET',
    url: "https://api.example.com/users?q=a|b&x=<script>alert('x')</script>\u2028next\nline\\end",
    headers: '{"Authorization":"Bearer {{token}}","X-Pipe":"a|b","  ":"blank key","Multi":"l1\\nl2"}',
    params: '{"page":"1","empty":""}',
    body_type: 'none',
    body: '',
    settings: JSON.stringify({ examples: [example('OK', 200, 'OK', ' {"ok":true} '), example('Down', 0, '', '')] }),
  },
  {
    ...base,
    id: 'r2',
    collection_id: null,
    name: 'Loose',
    method: 'DELETE',
    url: 'http://h/x',
    headers: 'not json',
    params: '[1,2]',
    body_type: 'json',
    body: '\n{"code":"```\\n"}\n```\n',
    settings: 'broken',
  },
  {
    ...base,
    id: 'r3',
    collection_id: 'c2',
    name: 'Create <order>',
    method: 'POST',
    url: '{{base_url}}/orders',
    headers: '{}',
    params: '{}',
    body_type: '',
    body: 'a=1',
    settings: JSON.stringify({ examples: [example('Bad </code>', 404, 'Not Found', '{"e":1}')] }),
  },
  {
    ...base,
    id: 'r4',
    collection_id: 'c3',
    name: 'Deep one',
    method: 'purge',
    url: 'http://h/deep',
    headers: '{}',
    params: '{}',
    body_type: 'none',
    body: '',
    settings: '{}',
  },
];

function checkGolden(file: string, text: string) {
  const path = join(golden, file);
  if (process.env.OMBRIX_UPDATE_GOLDEN === '1') writeFileSync(path, text);
  expect(text).toBe(readFileSync(path, 'utf8'));
}

describe('documentation writers', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(DAY);
  });
  afterEach(() => vi.useRealTimers());

  it('writes the Markdown document', () => {
    const md = exportCollectionMarkdown(col, requests, [sub]);
    const date = DAY.toLocaleDateString(undefined, { dateStyle: 'short' });
    checkGolden('collection.md', md.replace(date, '<DATE>'));
  });

  it('keeps hostile text inside its code block and its table row', () => {
    const lines = exportCollectionMarkdown(col, requests, [sub]).split('\n');
    // Read the fences as a CommonMark reader does: a fence closes only at a backquote run at
    // least as long as the opening one, with nothing after it.
    const blocks: string[] = [];
    for (let i = 0; i < lines.length; i++) {
      const open = /^(`{3,})\w*$/.exec(lines[i]);
      if (!open) continue;
      const inner: string[] = [];
      while (++i < lines.length && !(lines[i].startsWith(open[1]) && /^`+$/.test(lines[i]))) inner.push(lines[i]);
      blocks.push(inner.join('\n'));
    }
    expect(blocks).toContain('{"code":"```\\n"}\n```');
    expect(blocks).toContain(`GET ${requests[0].url.replace('\u2028', '\u2028')}`);
    // a bar inside a value is escaped, so every table row keeps its two cells
    const rows = lines.filter((l) => l.startsWith('| '));
    for (const row of rows) expect(row.split(/(?<!\\)\|/).length, row).toBe(4);
  });

  it('a Markdown reader shows names as text: no element comes from a name', () => {
    const hostile: Collection = { ...col, name: 'Shop <img src=x onerror=alert(1)> &amp; <b>bold</b> \\<i>' };
    const reqs = [...requests, { ...requests[1], id: 'r5', name: '<script>alert(1)</script> \\&lt;', method: 'GET<u>' }];
    const html = marked.parse(exportCollectionMarkdown(hostile, reqs, [sub]), { async: false }) as string;
    const doc = new DOMParser().parseFromString(html, 'text/html');
    // Only the document's own structure: headings, lists, links, tables, code, quotes.
    const allowed = new Set([
      'HTML',
      'HEAD',
      'BODY',
      'H1',
      'H2',
      'H3',
      'H4',
      'H5',
      'P',
      'BLOCKQUOTE',
      'STRONG',
      'UL',
      'LI',
      'A',
      'HR',
      'PRE',
      'CODE',
      'TABLE',
      'THEAD',
      'TBODY',
      'TR',
      'TH',
      'TD',
    ]);
    expect([...new Set([...doc.querySelectorAll('*')].map((e) => e.tagName))].filter((t) => !allowed.has(t))).toEqual([]);
    const text = (sel: string) => [...doc.querySelectorAll(sel)].map((e) => e.textContent);
    expect(text('h1')).toEqual([hostile.name]);
    expect(text('h2')).toContain(sub.name);
    expect(text('h3')).toContain('GET<u> <script>alert(1)</script> \\&lt;');
    expect(text('h3')).toContain(`GET ${requests[0].name}`);
    expect(text('h5')).toContain('Bad </code> (404 Not Found)');
    expect(text('li a')).toContain('GET<u> - <script>alert(1)</script> \\&lt;');
    expect(text('li strong')).toContain(sub.name);
  });

  it('a hostile header, status text, body kind or name makes no element and no link', () => {
    const evil = '<img src=x onerror=alert(1)>';
    const names = [
      `X\`${evil}\``,
      `\`\`${evil}`,
      `a](javascript:alert(1)) [b`,
      'https://evil.example/x',
      'www.evil.example',
      'mail@evil.example',
      `**b** _i_ ~~s~~ \\${evil}`,
      `l1\n# h1 ${evil}`,
    ];
    const reqs: SavedRequest[] = names.map((n, i) => ({
      ...base,
      id: `h${i}`,
      collection_id: 'c1',
      name: n,
      method: 'GET',
      url: 'http://h/x',
      params: JSON.stringify({ [n]: n }),
      headers: JSON.stringify({ [n]: n, 'X-Plain': 'v' }),
      body_type: n,
      body: 'b',
      settings: JSON.stringify({ examples: [example(n, 500, n, '')] }),
    }));
    const html = marked.parse(exportCollectionMarkdown({ ...col, name: names.join(' ') }, reqs, []), { async: false }) as string;
    const doc = new DOMParser().parseFromString(html, 'text/html');
    const allowed = new Set([
      'HTML',
      'HEAD',
      'BODY',
      'H1',
      'H2',
      'H3',
      'H4',
      'H5',
      'P',
      'BLOCKQUOTE',
      'STRONG',
      'UL',
      'LI',
      'A',
      'HR',
      'PRE',
      'CODE',
      'TABLE',
      'THEAD',
      'TBODY',
      'TR',
      'TH',
      'TD',
    ]);
    expect([...new Set([...doc.querySelectorAll('*')].map((e) => e.tagName))].filter((t) => !allowed.has(t))).toEqual([]);
    // The only links are the table of contents' anchors, one per request.
    expect([...doc.querySelectorAll('a')].map((a) => a.getAttribute('href')!.startsWith('#'))).toEqual(reqs.map(() => true));
    expect(doc.querySelectorAll('strong').length).toBe(2); // the exporter line and "General Requests"
    const flat = (n: string) => n.replace(/\n/g, ' ');
    const text = (sel: string) => [...doc.querySelectorAll(sel)].map((e) => e.textContent);
    expect(text('h1')).toEqual([flat(names.join(' '))]);
    for (const n of names) {
      expect(text('h3')).toContain(`GET ${flat(n)}`);
      expect(text('h4')).toContain(`Request Body (${flat(n)})`);
      expect(text('h5')).toContain(`${flat(n)} (500 ${flat(n)})`);
      // Param and header rows: name and value each one code cell, as written.
      expect(text('td code')).toContain(flat(n));
    }
    for (const row of doc.querySelectorAll('tbody tr')) expect(row.children.length).toBe(2);
  });

  it('writes the HTML page', () => {
    checkGolden('collection.html', exportCollectionHtml(col, requests, [sub]));
  });

  it('never fails on content that is not JSON', () => {
    const odd = { ...requests[1], headers: '{', params: 'null', settings: '{"examples":"no"}', body: null as unknown as string };
    expect(() => exportCollectionMarkdown(col, [odd])).not.toThrow();
    expect(() => exportCollectionHtml(col, [odd])).not.toThrow();
  });
});
