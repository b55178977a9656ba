// Request reference documents of a collection: a Markdown file and one self-contained HTML
// page. Every inserted value is escaped; the page runs nothing but its copy handlers.
import type { Collection, SavedRequest } from '../api/types';
import { getExamples } from './responseExamples';

export function escapeHtml(value: unknown): string {
  if (value === null || value === undefined) return '';
  return String(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#039;');
}

export function escapeJsString(value: unknown): string {
  if (value === null || value === undefined) return '';
  return String(value).replace(/\\/g, '\\\\').replace(/'/g, "\\'");
}

export function slugify(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9_\s-]/g, '')
    .replace(/[\s_-]+/g, '-')
    .replace(/^-+|-+$/g, '');
}

function pairs(text: string | null | undefined): [string, string][] {
  if (!text) return [];
  try {
    const v: unknown = JSON.parse(text);
    if (v === null || typeof v !== 'object' || Array.isArray(v)) return [];
    const cell = (x: unknown) => (x === null || x === undefined ? '' : typeof x === 'object' ? JSON.stringify(x) : String(x));
    // A repeated query name is stored with the list of its values: one row each.
    return Object.entries(v as Record<string, unknown>)
      .filter(([k]) => k.trim() !== '')
      .flatMap(([k, x]): [string, string][] => (Array.isArray(x) ? x.map((y): [string, string] => [k, cell(y)]) : [[k, cell(x)]]));
  } catch {
    return [];
  }
}

const isGeneral = (r: SavedRequest, c: Collection) => !r.collection_id || r.collection_id === c.id;
const bodyOf = (r: SavedRequest) => (typeof r.body === 'string' ? r.body : '');
const kindOf = (r: SavedRequest) => r.body_type || 'raw';

function ownRequests(requests: SavedRequest[], folder: Collection) {
  return requests.filter((r) => r.collection_id === folder.id);
}

/** A fence longer than any backquote run inside the code, so the code cannot close it. */
export function fenceFor(code: string): string {
  let longest = 0;
  for (const m of code.matchAll(/`+/g)) longest = Math.max(longest, m[0].length);
  return '`'.repeat(Math.max(3, longest + 1));
}

function fenced(info: string, code: string): string[] {
  const f = fenceFor(code);
  return [f + info, code, f];
}

// Names are text: every mark a Markdown reader acts on inside a line (HTML, entities, emphasis,
// code, links and the autolinks that ":", "@" and "." start) is escaped, and a line break,
// which would end the heading or the row, is a blank.
const oneLine = (s: string) => s.replace(/\r\n|\r|\n|\u2028|\u2029/g, ' ');
const mdText = (s: unknown) => oneLine(String(s ?? '')).replace(/[\\`*_{}[\]<>&!|~#+:@.]/g, '\\$&');

/**
 * A code span that its text cannot close: the delimiter is longer than any backquote run
 * inside, and blanks keep a backquote at either end apart from it.
 */
export function codeSpan(text: string): string {
  const s = oneLine(text);
  let longest = 0;
  for (const m of s.matchAll(/`+/g)) longest = Math.max(longest, m[0].length);
  const tick = '`'.repeat(longest + 1);
  const pad = /^[` ]|[` ]$/.test(s) ? ' ' : '';
  return `${tick}${pad}${s}${pad}${tick}`;
}

// A bar would start a new cell, even inside a code span.
const cell = (s: string) => codeSpan(s).replace(/\|/g, '\\|');

function mdTable(title: string, head: string, list: [string, string][]): string[] {
  if (list.length === 0) return [];
  return [`#### ${title}`, '', head, '| --- | --- |', ...list.map(([k, v]) => `| ${cell(k)} | ${v === '' ? '-' : cell(v)} |`), ''];
}

function mdSection(r: SavedRequest): string[] {
  const out = [`### ${mdText(r.method)} ${mdText(r.name)}`, '', ...fenced('http', `${r.method} ${r.url}`), ''];
  out.push(...mdTable('Query Parameters', '| Key | Example / Default Value |', pairs(r.params)));
  out.push(...mdTable('Headers', '| Header | Value |', pairs(r.headers)));
  const body = bodyOf(r);
  if (body.trim() !== '') {
    out.push(`#### Request Body (${mdText(kindOf(r))})`, '', ...fenced(r.body_type === 'json' ? 'json' : 'text', body.trim()), '');
  }
  const examples = getExamples(r.settings);
  if (examples.length > 0) {
    out.push('#### Response Examples', '');
    for (const ex of examples) {
      out.push(`##### ${mdText(ex.name)} (${codeSpan(`${ex.status_code} ${ex.status_text}`)})`, '');
      const b = typeof ex.body === 'string' ? ex.body.trim() : '';
      if (b !== '') out.push(...fenced('json', b), '');
    }
  }
  out.push('---', '');
  return out;
}

const tocLine = (r: SavedRequest) => `  - [${mdText(r.method)} - ${mdText(r.name)}](#${slugify(`${r.method}-${r.name}`)})`;

export function exportCollectionMarkdown(collection: Collection, requests: SavedRequest[], subfolders: Collection[] = []): string {
  const general = requests.filter((r) => isGeneral(r, collection));
  const folders = subfolders.map((f) => ({ f, list: ownRequests(requests, f) })).filter((x) => x.list.length > 0);
  const date = new Date().toLocaleDateString(undefined, { dateStyle: 'short' });
  const out = [`# ${mdText(collection.name)}`, '', `> Exported from **Ombrix API Client** on ${date}`, '', '## Table of Contents', ''];
  if (general.length > 0) out.push('- **General Requests**', ...general.map(tocLine));
  for (const { f, list } of folders) out.push(`- **${mdText(f.name)}**`, ...list.map(tocLine));
  out.push('', '---', '');
  for (const r of general) out.push(...mdSection(r));
  for (const { f, list } of folders) {
    out.push(`## ${mdText(f.name)}`, '');
    for (const r of list) out.push(...mdSection(r));
  }
  return out.join('\n');
}

const STYLE = `:root{--bg:#0f172a;--surface:#1e293b;--surface-elevated:#334155;--border:#334155;--text:#f8fafc;--text-muted:#94a3b8;--brand:#6366f1;--brand-hover:#4f46e5;--method-get:#10b981;--method-post:#3b82f6;--method-put:#f59e0b;--method-delete:#ef4444;--method-patch:#8b5cf6}
*{box-sizing:border-box}
html,body{margin:0;height:100%}
body{background:var(--bg);color:var(--text);font-family:system-ui,-apple-system,"Segoe UI",sans-serif;display:flex;height:100vh;overflow:hidden}
.sidebar{width:280px;flex-shrink:0;overflow-y:auto;background:var(--surface);border-right:1px solid var(--border);padding:20px 14px}
.sidebar h1{font-size:16px;margin:0 0 4px}
.sidebar .meta{font-size:12px;color:var(--text-muted);margin-bottom:18px}
.nav-group{font-size:11px;text-transform:uppercase;letter-spacing:.05em;color:var(--text-muted);margin:16px 0 6px}
.nav-link{display:flex;align-items:center;gap:8px;padding:5px 6px;border-radius:6px;color:var(--text);text-decoration:none;font-size:13px;white-space:nowrap;overflow:hidden}
.nav-link:hover{background:var(--surface-elevated)}
.nav-link .name{overflow:hidden;text-overflow:ellipsis}
.main{flex:1;overflow-y:auto;padding:40px}
.content{max-width:860px;margin:0 auto}
.intro h1{font-size:28px;font-weight:800;margin:0 0 8px}
.intro p{color:var(--text-muted);margin:0 0 32px}
.method-badge{display:inline-block;font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;font-size:10px;font-weight:700;text-transform:uppercase;padding:2px 6px;border-radius:4px;background:var(--surface-elevated);color:var(--text-muted);flex-shrink:0}
.method-badge.large{font-size:12px;padding:3px 8px}
.method-GET{color:var(--method-get);background:color-mix(in srgb,var(--method-get) 15%,transparent)}
.method-POST{color:var(--method-post);background:color-mix(in srgb,var(--method-post) 15%,transparent)}
.method-PUT{color:var(--method-put);background:color-mix(in srgb,var(--method-put) 15%,transparent)}
.method-DELETE{color:var(--method-delete);background:color-mix(in srgb,var(--method-delete) 15%,transparent)}
.method-PATCH{color:var(--method-patch);background:color-mix(in srgb,var(--method-patch) 15%,transparent)}
.card{background:var(--surface);border:1px solid var(--border);border-radius:12px;padding:24px;margin-bottom:24px;scroll-margin-top:24px}
.card-title{display:flex;align-items:center;gap:10px;font-size:18px;font-weight:700;margin:0 0 14px}
.url-bar{display:flex;align-items:center;gap:10px;background:#090d16;border:1px solid var(--border);border-radius:8px;padding:8px 10px;margin-bottom:16px}
.url{flex:1;font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;font-size:13px;overflow-wrap:anywhere;word-break:break-all}
.copy-btn{background:var(--brand);color:#fff;border:0;border-radius:6px;padding:4px 10px;font-size:12px;cursor:pointer}
.copy-btn:hover{background:var(--brand-hover)}
h3{font-size:13px;color:var(--text-muted);text-transform:uppercase;letter-spacing:.04em;margin:18px 0 8px}
table{width:100%;border-collapse:collapse;font-size:12px}
th{text-align:left;color:var(--text-muted);font-weight:600;border-bottom:1px solid var(--border);padding:6px 8px}
td{border-bottom:1px solid var(--border);padding:6px 8px}
code,pre{font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace}
pre{background:#090d16;border:1px solid var(--border);border-radius:8px;padding:12px;overflow-x:auto;font-size:12px;margin:0}
.example{border:1px solid var(--border);border-radius:8px;padding:12px;margin-bottom:12px}
.example-head{display:flex;align-items:center;gap:10px;margin-bottom:8px;font-weight:600;font-size:13px}`;

// The URL travels in an attribute, so no character of it can end the handler's script.
const COPY_HANDLER = 'navigator.clipboard.writeText(this.dataset.url)';

function navLink(r: SavedRequest): string {
  const m = escapeHtml(r.method);
  return `<a class="nav-link" href="#req-${escapeHtml(r.id)}"><span class="method-badge method-${m}">${m}</span><span class="name">${escapeHtml(r.name)}</span></a>`;
}

function htmlTable(title: string, k: string, v: string, list: [string, string][]): string {
  if (list.length === 0) return '';
  const rows = list.map(([a, b]) => `<tr><td><code>${escapeHtml(a)}</code></td><td><code>${b === '' ? '-' : escapeHtml(b)}</code></td></tr>`).join('');
  return `<h3>${title}</h3><table><thead><tr><th>${k}</th><th>${v}</th></tr></thead><tbody>${rows}</tbody></table>`;
}

function card(r: SavedRequest): string {
  const m = escapeHtml(r.method);
  const parts = [
    `<section class="card" id="req-${escapeHtml(r.id)}">`,
    `<h2 class="card-title"><span class="method-badge large method-${m}">${m}</span>${escapeHtml(r.name)}</h2>`,
    `<div class="url-bar"><span class="method-badge method-${m}">${m}</span><span class="url">${escapeHtml(r.url)}</span><button type="button" class="copy-btn" data-url="${escapeHtml(r.url)}" onclick="${COPY_HANDLER}">Copy</button></div>`,
    htmlTable('Query Parameters', 'Key', 'Value / Default', pairs(r.params)),
    htmlTable('Headers', 'Header', 'Value', pairs(r.headers)),
  ];
  const body = bodyOf(r);
  if (body.trim() !== '') parts.push(`<h3>Request Body (${escapeHtml(kindOf(r))})</h3><pre><code>${escapeHtml(body.trim())}</code></pre>`);
  const examples = getExamples(r.settings);
  if (examples.length > 0) {
    parts.push(`<h3>Response Examples (${examples.length})</h3>`);
    for (const ex of examples) {
      const code = Number(ex.status_code);
      const cls = code >= 400 ? 'method-DELETE' : 'method-GET';
      const b = typeof ex.body === 'string' ? ex.body.trim() : '';
      parts.push(
        `<div class="example"><div class="example-head"><span>${escapeHtml(ex.name)}</span><span class="method-badge ${cls}">${escapeHtml(ex.status_code)} ${escapeHtml(ex.status_text)}</span></div>${
          b ? `<pre><code>${escapeHtml(b)}</code></pre>` : ''
        }</div>`,
      );
    }
  }
  parts.push('</section>');
  return parts.filter((p) => p !== '').join('\n');
}

export function exportCollectionHtml(collection: Collection, requests: SavedRequest[], subfolders: Collection[] = []): string {
  const name = escapeHtml(collection.name);
  const general = requests.filter((r) => isGeneral(r, collection));
  const nav: string[] = [];
  if (general.length > 0) nav.push('<div class="nav-group">Endpoints</div>', ...general.map(navLink));
  for (const f of subfolders) {
    const list = ownRequests(requests, f);
    if (list.length > 0) nav.push(`<div class="nav-group">${escapeHtml(f.name)}</div>`, ...list.map(navLink));
  }
  return [
    '<!DOCTYPE html>',
    '<html lang="en">',
    '<head>',
    '<meta charset="UTF-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1.0">',
    `<title>${name} - API Documentation</title>`,
    `<style>${STYLE}</style>`,
    '</head>',
    '<body>',
    '<aside class="sidebar">',
    `<h1>${name}</h1>`,
    `<div class="meta">${escapeHtml(requests.length)} Endpoints • Generated by Ombrix</div>`,
    '<nav>',
    ...nav,
    '</nav>',
    '</aside>',
    '<main class="main"><div class="content">',
    `<div class="intro"><h1>${name}</h1><p>Complete API reference documentation exported from Ombrix.</p></div>`,
    ...requests.map(card),
    '</div></main>',
    '</body>',
    '</html>',
    '',
  ].join('\n');
}
